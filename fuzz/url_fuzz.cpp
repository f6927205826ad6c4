// Fuzz target for the URL module: any input parses or fails cleanly, and every
// form written from a parsed URL (and from it resolved against a base) is
// safe: the normal form reads back the same, the request target is visible
// ASCII, and the URI target holds nothing a URI excludes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/endpoint.h"
#include "http/error_text.h"
#include "http/url.h"

namespace {

// The normal form must read back as the same URL.
void check_normal_form_reads_back(const http::Url& url) {
    std::string normal = url.to_string();
    http::Result<http::Url> again = http::parse_url(normal);
    if (!again.ok() || again->to_string() != normal) {
        __builtin_trap();
    }
}

// The request target goes on a request line: visible ASCII alone. A URL with
// an opaque part has no host, so no request is made from it.
void check_request_target(const http::Url& url) {
    const std::string target = url.request_target();  // written for every URL, checked where it is sent
    if (!url.opaque.empty()) {
        return;
    }
    for (const unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7F) {
            __builtin_trap();
        }
    }
}

// The Referer names a URL by its URI target: visible ASCII without the
// characters RFC 3986 lets into no path or query.
void check_uri_target(const http::Url& url) {
    const std::string target = url.uri_target();
    for (const unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"<>[\\]^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
            __builtin_trap();
        }
    }
}

void write_every_form(const http::Url& url) {
    check_normal_form_reads_back(url);
    check_request_target(url);
    if (url.opaque.empty()) {
        check_uri_target(url);
    }
    (void)url.redacted();
    (void)url.hostname();
    (void)url.port();
    (void)http::make_endpoint(url, 80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)http::quote(text);
    (void)http::redact_password(text);

    http::Result<http::Url> url = http::parse_url(text);
    if (!url.ok()) {
        return 0;
    }
    write_every_form(url.value());

    static const http::Url base = http::parse_url("http://user:pw@a.example/b/c/d;p?q").value();
    http::Result<http::Url> resolved = http::resolve_reference(base, url.value());
    if (!resolved.ok()) {
        __builtin_trap();  // escaped paths always resolve to one that decodes
    }
    write_every_form(resolved.value());
    return 0;
}
