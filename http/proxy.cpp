// Proxy selection: the settings read from the environment and parsed into a
// kind, the proxy each target scheme uses, and the rules that send a target
// direct instead (localhost, loopback addresses, NO_PROXY exclusions).
#include "http/proxy.h"

#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "http/ascii.h"
#include "http/error_text.h"
#include "http/host_name.h"
#include "http/message.h"
#include "platform/process.h"

namespace http {
namespace {

constexpr std::string_view cgi_refusal =
    "refusing to use HTTP_PROXY value in CGI environment; see https://httpoxy.org/";

// The first of the two variables that is set and not empty, untrimmed.
std::string first_set(const char* upper_case, const char* lower_case) {
    for (const char* name : {upper_case, lower_case}) {
        std::optional<std::string> value = platform::environment_variable(name);
        if (value && !value->empty()) {
            return std::move(*value);
        }
    }
    return {};
}

std::string trimmed_lower_case(std::string_view text) {
    return ascii::to_lower(ascii::trim(text, ascii::white_space));
}

// A host name in IDNA ASCII form, or unchanged when it cannot be converted.
std::string ascii_name(const std::string& name) {
    Result<std::string> converted = host_name_to_ascii(name);
    return converted.ok() ? std::move(converted).value() : name;
}

// A proxy setting as a URL: as written, or with "http://" in front when that
// alone gives no scheme and host. nullopt for a value that is ignored.
std::optional<Url> proxy_url(const std::string& value) {
    if (value.empty()) {
        return std::nullopt;
    }
    auto url = parse_url(value);
    if (url.ok() && !url->scheme.empty() && !url->host_port.empty()) {
        return std::move(url).value();
    }
    url = parse_url("http://" + value);
    // A proxy without a host could not be reached: ignored like an unparsable one.
    if (url.ok() && !url->host_port.empty()) {
        return std::move(url).value();
    }
    return std::nullopt;
}

// The kind a proxy URL's scheme names; a scheme the client does not speak is
// an error, which a target that would use the proxy reports.
Result<ProxyKind> proxy_kind(const std::string& scheme) {
    for (const ProxyScheme& known : proxy_schemes) {
        if (scheme == known.name) {
            return known.kind;
        }
    }
    return Error(ErrorKind::bad_request, "proxy: unsupported proxy scheme " + quote(scheme));
}

std::uint16_t default_port(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::http:
        return 80;
    case ProxyKind::https:
        return 443;
    case ProxyKind::socks5:
    case ProxyKind::socks5h:
        break;
    }
    return 1080;
}

// A proxy setting parsed into its kind, URL and endpoint; nullopt for a value
// that is ignored. A host without an ASCII form is the error of every target
// that would use the proxy, as reaching it would fail.
std::optional<Result<Proxy>> parse_proxy(const std::string& value) {
    std::optional<Url> url = proxy_url(value);
    if (!url) {
        return std::nullopt;
    }
    Result<ProxyKind> kind = proxy_kind(url->scheme);
    if (!kind.ok()) {
        return Result<Proxy>(kind.error());
    }
    Result<Endpoint> endpoint = make_endpoint(*url, default_port(kind.value()));
    if (!endpoint.ok()) {
        return Result<Proxy>(endpoint.error().wrapped("proxyconnect tcp: "));
    }
    std::string authorization = url->user ? basic_authorization(*url->user) : std::string();
    return Result<Proxy>(Proxy{kind.value(), std::move(*url), std::move(endpoint).value(), std::move(authorization)});
}

// Splits "host:port" at its one ":"; a text with none or several has no port.
std::pair<std::string_view, std::string_view> split_port(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
        return {text, {}};
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// "ADDRESS/BITS" with BITS within the address family's width, counted on the
// 16-byte form where IPv4 addresses sit behind a 96-bit prefix.
std::optional<std::pair<IpAddress, int>> parse_cidr(std::string_view entry) {
    std::size_t slash = entry.find('/');
    auto address = parse_ip_address(entry.substr(0, slash));
    std::string_view bits_text = entry.substr(slash + 1);
    if (!address || bits_text.empty() || bits_text.size() > 3 || !ascii::all_digits(bits_text)) {
        return std::nullopt;
    }
    int bits = 0;
    for (char c : bits_text) {
        bits = bits * 10 + (c - '0');
    }
    if (address->written_as_ipv4) {
        if (bits > 32) {
            return std::nullopt;
        }
        bits += 96;
    } else if (bits > 128) {
        return std::nullopt;
    }
    return std::pair{*address, bits};
}

// An IP address entry with an optional port: "1.2.3.4", "1.2.3.4:80", "::1",
// "[::1]" or "[::1]:80". nullopt when the entry is not one.
std::optional<std::pair<IpAddress, std::string_view>> parse_address_entry(std::string_view entry) {
    if (auto address = parse_ip_address(entry)) {
        return std::pair{*address, std::string_view()};
    }
    if (!entry.empty() && entry.front() == '[') {
        std::size_t close = entry.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view after = entry.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            return std::nullopt;
        }
        auto address = parse_ip_address(entry.substr(1, close - 1));
        if (!address) {
            return std::nullopt;
        }
        return std::pair{*address, after.empty() ? after : after.substr(1)};
    }
    auto [host, port] = split_port(entry);
    auto address = parse_ip_address(host);
    // An IPv6 address with a port must be in brackets.
    if (!address || !address->written_as_ipv4) {
        return std::nullopt;
    }
    return std::pair{*address, port};
}

}  // namespace

bool Proxy::speaks_tls() const {
    switch (kind) {
    case ProxyKind::http:
    case ProxyKind::socks5:
    case ProxyKind::socks5h:
        return false;
    case ProxyKind::https:
        break;
    }
    return true;
}

ProxyEnvironment ProxyEnvironment::from_process() {
    ProxyEnvironment environment;
    environment.http_proxy = first_set("HTTP_PROXY", "http_proxy");
    environment.https_proxy = first_set("HTTPS_PROXY", "https_proxy");
    environment.no_proxy = first_set("NO_PROXY", "no_proxy");
    const std::optional<std::string> request_method = platform::environment_variable("REQUEST_METHOD");
    environment.cgi = request_method && !request_method->empty();
    return environment;
}

ProxySelector::ProxySelector(const ProxyEnvironment& environment)
    : http_proxy_(parse_proxy(environment.http_proxy)),
      https_proxy_(parse_proxy(environment.https_proxy)),
      cgi_(environment.cgi) {
    std::string_view list = environment.no_proxy;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string entry = trimmed_lower_case(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry.empty()) {
            continue;
        }
        if (entry == "*") {
            exclude_everything_ = true;
            exclusions_.clear();
            return;
        }

        Exclusion exclusion;
        if (entry.find('/') != std::string::npos) {
            auto range = parse_cidr(entry);
            if (!range) {
                continue;  // a malformed range could match nothing
            }
            exclusion.kind = Exclusion::Kind::ip_range;
            std::tie(exclusion.address, exclusion.prefix_bits) = *range;
        } else if (auto address = parse_address_entry(entry)) {
            exclusion.kind = Exclusion::Kind::ip_address;
            exclusion.address = address->first;
            exclusion.port = address->second;
        } else {
            auto [name, port] = split_port(entry);
            if (name.substr(0, 2) == "*.") {
                name.remove_prefix(1);
            }
            if (!name.empty() && name.front() == '.') {
                exclusion.subdomains_only = true;
                name.remove_prefix(1);
            }
            if (name.empty()) {
                continue;
            }
            exclusion.kind = Exclusion::Kind::domain;
            exclusion.name = ascii_name(std::string(name));
            exclusion.port = port;
        }
        exclusions_.push_back(std::move(exclusion));
    }
}

Result<std::optional<Proxy>> ProxySelector::proxy_for(const Request& target) const {
    const bool http_target = target.scheme() == Scheme::http;
    const std::optional<Result<Proxy>>& setting = http_target ? http_proxy_ : https_proxy_;
    if (!setting || goes_direct(target)) {
        return std::optional<Proxy>();
    }
    if (cgi_ && http_target) {
        return Error(ErrorKind::bad_request, std::string(cgi_refusal));
    }
    const Result<Proxy>& proxy = *setting;
    if (!proxy.ok()) {
        return proxy.error();
    }
    return std::optional<Proxy>(proxy.value());
}

bool ProxySelector::goes_direct(const Request& target) const {
    if (target.url().hostname() == "localhost") {
        return true;
    }
    // The endpoint's host is in ASCII form already.
    const std::string host = trimmed_lower_case(target.endpoint().host);
    if (auto address = parse_ip_address(host); address && address->is_loopback()) {
        return true;
    }
    return excluded(host, target.endpoint().port_text);
}

bool ProxySelector::excluded(const std::string& host, const std::string& port) const {
    if (exclude_everything_) {
        return true;
    }
    auto address = parse_ip_address(host);
    std::string_view name = host;
    for (const Exclusion& exclusion : exclusions_) {
        bool port_matches = exclusion.port.empty() || exclusion.port == port;
        switch (exclusion.kind) {
        case Exclusion::Kind::ip_range:
            if (address && address->has_prefix(exclusion.address, exclusion.prefix_bits)) {
                return true;
            }
            break;
        case Exclusion::Kind::ip_address:
            if (address && *address == exclusion.address && port_matches) {
                return true;
            }
            break;
        case Exclusion::Kind::domain: {
            if (address || !port_matches) {
                break;
            }
            bool below = name.size() > exclusion.name.size() && name.ends_with(exclusion.name) &&
                         name[name.size() - exclusion.name.size() - 1] == '.';
            if (below || (!exclusion.subdomains_only && name == exclusion.name)) {
                return true;
            }
            break;
        }
        }
    }
    return false;
}

}  // namespace http
