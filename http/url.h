// URLs: parsing (RFC 3986 with the leniencies of real-world clients), reference
// resolution for Location headers, the normal form written back from the parts,
// the quoted form used in error texts, and password redaction.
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
    std::string scheme;            // lower case; empty for a relative reference
    std::string opaque;            // the part after "scheme:" when it does not start with "/"
    std::optional<UserInfo> user;
    std::string host;              // as written, with ":port" when present; IPv6 in brackets
    std::string path;              // decoded
    std::string raw_path;          // the escaped path as written, when it is not the default escaping of `path`
    bool force_query = false;      // a "?" with nothing after it
    std::string raw_query;         // without "?", as written
    std::string fragment;          // decoded, without "#"
    std::string raw_fragment;      // as written, when it is not the default escaping of `fragment`

    // The host without port and without IPv6 brackets (the zone is kept).
    std::string hostname() const;
    // The port as written after the host, without ":"; empty when there is none.
    std::string port() const;
    // The path in escaped form.
    std::string escaped_path() const;
    // What goes on the HTTP/1.1 request line: the escaped path ("/" when empty),
    // then "?" and the raw query when there is one. Never the fragment.
    std::string request_target() const;
    // The normal form: scheme, "//", user information, host, escaped path, "?" and
    // raw query, "#" and fragment.
    std::string to_string() const;
    // The normal form with the password, if any, shown as "***".
    std::string redacted() const;
};

// Parses an absolute URL or a relative reference. The error's text is the cause
// alone, for example "missing protocol scheme"; callers add the operation and URL.
Result<Url> parse_url(std::string_view text);

// The password in a URL that may not parse, shown as "***": the text after the
// first ":" of the user information between "//" (after the scheme, or at the
// very start) and the last "@" of the authority.
std::string redact_password(std::string_view text);

// Resolves `reference` against `base` (RFC 3986 section 5.2). Fails only if
// the merged path does not decode, which escaped inputs rule out.
Result<Url> resolve_reference(const Url& base, const Url& reference);

// The text in double quotes with '"' and '\' escaped by a backslash, control
// characters and invalid UTF-8 bytes as backslash escapes with lower-case hex
// digits, every other character (non-ASCII included) as it is.
std::string quote(std::string_view text);

// The value of the Host header (and of ":authority"): host and port as written,
// an empty port after ":" dropped, an IPv6 zone removed, an internationalised
// name in its ASCII (punycode) form.
Result<std::string> host_header_value(const Url& url);

// The host name to resolve and connect to: no port, no brackets, an IPv6 zone
// kept (decoded), internationalised names in ASCII form; a trailing dot stays.
Result<std::string> ascii_hostname(const Url& url);

// An internationalised host name in its ASCII form (IDNA 2008 / UTS 46
// non-transitional); an ASCII name as it is. Fails for names IDNA rejects.
Result<std::string> host_name_to_ascii(const std::string& name);

// The host name as a TLS server name: no port, no brackets, no trailing dot,
// internationalised names in ASCII form.
Result<std::string> server_name(const Url& url);

}  // namespace http
