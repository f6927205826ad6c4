// The steps of a new connection for every target scheme through every proxy
// kind: whom it dials, TLS to the proxy, the SOCKS 5 exchange, CONNECT or
// requests in absolute form, TLS to the target with its name and ALPN list,
// and the protocol spoken; and how failures on the way to a proxy read.
#include "http/connector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/memory_stream.h"
#include "tests/support/request_to.h"

namespace http {
namespace {

using test_support::request_to;

// Steps that do nothing but write what they are asked to `log`, one line a
// step. TLS to a target gets "h2" by ALPN when it is offered and the server
// speaks it.
class RecordedSteps final : public ConnectSteps {
public:
    RecordedSteps(std::shared_ptr<std::vector<std::string>> log, bool server_speaks_h2)
        : log_(std::move(log)), server_speaks_h2_(server_speaks_h2) {}

    // The peer whose dial fails, if any, and the error it fails with.
    std::string failing_dial;
    std::string failing_tls;

    Result<std::unique_ptr<net::Stream>> dial(const Endpoint& peer) override {
        log_->push_back("dial " + peer.address);
        if (peer.address == failing_dial) {
            return Error(ErrorKind::network, "dial tcp " + peer.address + ": connect: connection refused");
        }
        return std::unique_ptr<net::Stream>(std::make_unique<test_support::MemoryStream>(std::vector<std::string>{}));
    }

    Result<SecuredStream> secure(std::unique_ptr<net::Stream> inner, const std::string& server_name,
                                 const std::vector<std::string>& alpn) override {
        std::string offered;
        for (const std::string& protocol : alpn) {
            offered += (offered.empty() ? "" : ",") + protocol;
        }
        log_->push_back("tls " + server_name + " " + offered);
        if (server_name == failing_tls) {
            return Error(ErrorKind::tls, "tls: failed to verify certificate: x509: certificate is not trusted");
        }
        const bool h2 = server_speaks_h2_ && alpn.front() == "h2";
        return SecuredStream{std::move(inner), h2 ? "h2" : "http/1.1"};
    }

    Error socks5(net::Stream&, const Proxy& proxy, const Endpoint& target) override {
        log_->push_back("socks5 " + target.host + " " + std::to_string(*target.port) +
                        (proxy.url.user ? " as " + proxy.url.user->username : ""));
        return {};
    }

    Result<std::unique_ptr<net::Stream>> tunnel(std::unique_ptr<net::Stream> stream, const Proxy& proxy,
                                                const Endpoint& target) override {
        log_->push_back("CONNECT " + target.address + " " + proxy.authorization);
        return stream;
    }

    Result<std::unique_ptr<Connection>> http1(std::unique_ptr<net::Stream>, h1::RequestForm&& form) override {
        log_->push_back(std::string("http/1.1") + (form.absolute_form ? " absolute-form" : "") +
                        (form.proxy_authorization.empty() ? "" : " " + form.proxy_authorization));
        return std::unique_ptr<Connection>();
    }

    Result<std::unique_ptr<Connection>> http2(std::unique_ptr<net::Stream>) override {
        log_->push_back("h2");
        return std::unique_ptr<Connection>();
    }

private:
    std::shared_ptr<std::vector<std::string>> log_;
    bool server_speaks_h2_;
};

struct Outcome {
    std::vector<std::string> steps;
    std::string error;  // empty when the connection was made
};

// Connects to `target` through the proxy the selector picks for the setting
// `proxy_value` (no proxy when it is empty).
Outcome connect(const std::string& target, const std::string& proxy_value, bool server_speaks_h2 = true,
                const std::string& failing_dial = {}, const std::string& failing_tls = {}) {
    const auto log = std::make_shared<std::vector<std::string>>();
    auto steps = std::make_unique<RecordedSteps>(log, server_speaks_h2);
    steps->failing_dial = failing_dial;
    steps->failing_tls = failing_tls;
    Connector connector(std::move(steps));
    const Request request = request_to(target);
    const auto proxy = ProxySelector({proxy_value, proxy_value, "", false}).proxy_for(request);
    if (!proxy.ok()) {
        ADD_FAILURE() << proxy.error().text();
        return {};
    }
    const auto connection = connector.connect(request, proxy.value());
    return Outcome{*log, connection.ok() ? std::string() : connection.error().text()};
}

using Steps = std::vector<std::string>;

// "dXNlcjpwdw==" is "user:pw" in Base64.
constexpr const char* credentials = "Basic dXNlcjpwdw==";

TEST(Connector, StepsForEachTargetSchemeThroughEachProxyKind) {
    const struct {
        const char* proxy_scheme;  // empty: direct
        const char* target;
        Steps steps;
    } cases[] = {
        {"", "http://target.test/", {"dial target.test:80", "http/1.1"}},
        {"", "https://target.test:8443/", {"dial target.test:8443", "tls target.test h2,http/1.1", "h2"}},
        {"http", "http://target.test/", {"dial proxy.test:80", std::string("http/1.1 absolute-form ") + credentials}},
        {"http",
         "https://target.test/",
         {"dial proxy.test:80", std::string("CONNECT target.test:443 ") + credentials, "tls target.test h2,http/1.1",
          "h2"}},
        {"https",
         "http://target.test/",
         {"dial proxy.test:443", "tls proxy.test http/1.1", std::string("http/1.1 absolute-form ") + credentials}},
        {"https",
         "https://target.test/",
         {"dial proxy.test:443", "tls proxy.test http/1.1", std::string("CONNECT target.test:443 ") + credentials,
          "tls target.test h2,http/1.1", "h2"}},
        {"socks5", "http://target.test/", {"dial proxy.test:1080", "socks5 target.test 80 as user", "http/1.1"}},
        {"socks5",
         "https://target.test/",
         {"dial proxy.test:1080", "socks5 target.test 443 as user", "tls target.test h2,http/1.1", "h2"}},
        {"socks5h", "http://target.test/", {"dial proxy.test:1080", "socks5 target.test 80 as user", "http/1.1"}},
        {"socks5h",
         "https://[2001:db8::1]:8443/",
         {"dial proxy.test:1080", "socks5 2001:db8::1 8443 as user", "tls 2001:db8::1 h2,http/1.1", "h2"}},
    };
    // Every proxy kind has its rows, for both target schemes.
    for (const ProxyScheme& kind : proxy_schemes) {
        for (const char* scheme : {"http://", "https://"}) {
            const bool covered = std::any_of(std::begin(cases), std::end(cases), [&](const auto& c) {
                return c.proxy_scheme == kind.name && std::string_view(c.target).starts_with(scheme);
            });
            EXPECT_TRUE(covered) << "no row for a " << scheme << " target through a " << kind.name << " proxy";
        }
    }
    for (const auto& c : cases) {
        const std::string proxy =
            *c.proxy_scheme == '\0' ? std::string() : std::string(c.proxy_scheme) + "://user:pw@proxy.test";
        SCOPED_TRACE(std::string(c.target) + " through " + (proxy.empty() ? "no proxy" : proxy));
        const Outcome outcome = connect(c.target, proxy);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.steps, c.steps);
    }
}

TEST(Connector, HttpOneOneWhenTheTargetDoesNotChooseHttp2) {
    EXPECT_EQ(connect("https://target.test/", "", false).steps,
              (Steps{"dial target.test:443", "tls target.test h2,http/1.1", "http/1.1"}));
    // A trailing dot is dialed but not sent as the server name.
    EXPECT_EQ(connect("https://target.test./", "", false).steps,
              (Steps{"dial target.test.:443", "tls target.test h2,http/1.1", "http/1.1"}));
}

TEST(Connector, FailuresOnTheWayToTheProxyReadProxyconnect) {
    const struct {
        const char* proxy;
        const char* failing_dial;
        const char* failing_tls;
        const char* error;
    } cases[] = {
        {"http://proxy.test:3128", "proxy.test:3128", "",
         "proxyconnect tcp: dial tcp proxy.test:3128: connect: connection refused"},
        {"https://proxy.test", "", "proxy.test",
         "proxyconnect tcp: tls: failed to verify certificate: x509: certificate is not trusted"},
        // The target's own TLS failure is the target's.
        {"https://proxy.test", "", "target.test",
         "tls: failed to verify certificate: x509: certificate is not trusted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        EXPECT_EQ(connect("https://target.test/", c.proxy, true, c.failing_dial, c.failing_tls).error, c.error);
    }
}

}  // namespace
}  // namespace http
