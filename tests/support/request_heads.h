// The order in which the client writes a request's fields, written out once
// for every unit test that compares whole heads (the suites have theirs in
// tests/integration/lib/request-heads.mjs). HTTP/1.1: the request line, Host,
// User-Agent, the request's own fields (sorted by name), Accept-Encoding, then
// Proxy-Authorization. HTTP/2: the pseudo-header fields, the request's own
// fields, accept-encoding, then user-agent.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace http::test_support {

// An HTTP/1.1 request head: "GET TARGET HTTP/1.1", then the fields in order,
// `own_fields` as given, and the empty line.
inline std::string h1_head(std::string_view target, std::string_view host, const std::vector<Header>& own_fields = {},
                           std::string_view proxy_authorization = {}) {
    std::string head = "GET " + std::string(target) + " HTTP/1.1\r\n";
    const auto line = [&head](std::string_view name, std::string_view value) {
        head.append(name).append(": ").append(value).append("\r\n");
    };
    line("Host", host);
    line("User-Agent", "fetchbench/1.1");
    for (const Header& field : own_fields) {
        line(field.name, field.value);
    }
    line("Accept-Encoding", "gzip");
    if (!proxy_authorization.empty()) {
        line("Proxy-Authorization", proxy_authorization);
    }
    return head + "\r\n";
}

// An HTTP/2 request's fields, in order, `own_fields` as given (names in lower case).
inline std::vector<std::pair<std::string, std::string>> h2_request_fields(
    std::string_view authority, std::string_view path, std::string_view scheme,
    const std::vector<std::pair<std::string, std::string>>& own_fields = {}) {
    std::vector<std::pair<std::string, std::string>> fields = {{":authority", std::string(authority)},
                                                               {":method", "GET"},
                                                               {":path", std::string(path)},
                                                               {":scheme", std::string(scheme)}};
    fields.insert(fields.end(), own_fields.begin(), own_fields.end());
    fields.emplace_back("accept-encoding", "gzip");
    fields.emplace_back("user-agent", "fetchbench/2.0");
    return fields;
}

}  // namespace http::test_support
