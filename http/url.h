// URLs: parsing (RFC 3986 with the leniencies of real-world clients), reference
// resolution for Location headers, and the normal form written back from the
// parts, with or without its password. The host forms for the wire are in
// host_name.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/error.h"

namespace http {

struct UserInfo {
    std::string username;  // decoded
    std::string password;  // decoded
    bool has_password = false;
};

struct Url {
    std::string scheme;  // lower case; empty for a relative reference
    std::string opaque;  // the part after "scheme:" when it does not start with "/"
    std::optional<UserInfo> user;
    std::string host_port;     // the host as written, then ":port" when present; IPv6 in brackets
    std::string path;          // decoded
    std::string raw_path;      // the escaped path as written, when it is not the default escaping of `path`
    bool force_query = false;  // a "?" with nothing after it
    std::string raw_query;     // without "?", as written
    std::string fragment;      // decoded, without "#"
    std::string raw_fragment;  // as written, when it is not the default escaping of `fragment`

    // The host without port and without IPv6 brackets (the zone is kept).
    std::string hostname() const;
    // The port as written after the host, without ":"; empty when there is none.
    std::string port() const;
    // The path in escaped form.
    std::string escaped_path() const;
    // What goes on the HTTP/1.1 request line: the escaped path ("/" when empty),
    // then "?" and the raw query when there is one, its bytes that a request
    // line cannot carry (blanks, controls, non-ASCII) escaped. Never the fragment.
    std::string request_target() const;
    // The request target as a URI carries it: request_target() with the
    // characters it leaves as written that RFC 3986 lets into no path or
    // query escaped as well (the path's brackets; the query's
    // " < > \ ^ ` { | } and brackets).
    std::string uri_target() const;
    // The normal form: scheme, "//", user information, host, escaped path, "?" and
    // raw query, "#" and fragment.
    std::string to_string() const;
    // The normal form with the password, if any, shown as "***".
    std::string redacted() const;
};

// Parses an absolute URL or a relative reference. The error's text is the cause
// alone, for example "missing protocol scheme"; callers add the operation and URL.
Result<Url> parse_url(std::string_view text);

// Resolves `reference` against `base` (RFC 3986 section 5.2). Fails only if
// the merged path does not decode, which escaped inputs rule out.
Result<Url> resolve_reference(const Url& base, const Url& reference);

}  // namespace http
