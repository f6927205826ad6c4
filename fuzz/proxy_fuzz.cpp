// Feeds arbitrary text to proxy selection and arbitrary bytes to the SOCKS 5
// handshake as the proxy's replies. Input: a byte of flags (bit 0: a CGI
// environment), then the NO_PROXY list, proxy setting and target URL on the
// first three lines; the rest is what the proxy answers to the handshake
// for that target.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/net/socks5.h"
#include "http/proxy.h"
#include "tests/support/memory_stream.h"
#include "tests/support/request_to.h"

namespace {

std::string_view next_line(std::string_view& input) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    http::ProxyEnvironment environment;
    environment.cgi = (data[0] & 1U) != 0;
    environment.no_proxy = std::string(next_line(input));
    environment.http_proxy = std::string(next_line(input));
    environment.https_proxy = environment.http_proxy;
    const http::ProxySelector selector(environment);
    const auto target = http::parse_url(next_line(input));
    const auto request = target.ok() ? http::Request::to(target.value()) : http::Result<http::Request>(target.error());
    std::optional<http::UserInfo> credentials;
    if (request.ok()) {
        // What the transport and connector ask of the proxy selected.
        const auto proxy = selector.proxy_for(request.value());
        if (proxy.ok() && proxy.value()) {
            (void)proxy.value()->speaks_tls();
            credentials = proxy.value()->url.user;
        }
    }

    // The handshake as the connector makes it: the target's endpoint, the
    // selected proxy's user information.
    http::test_support::MemoryStream proxy(std::vector<std::string>{std::string(input)});
    const http::Endpoint endpoint =
        request.ok() ? request->endpoint() : http::test_support::endpoint_at("fuzz.test", "443");
    (void)http::net::socks5_connect(proxy, "proxy.test:1080", endpoint, credentials, std::nullopt);
    return 0;
}
