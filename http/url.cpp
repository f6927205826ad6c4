// URLs: parsing into parts, reference resolution (RFC 3986 section 5), and the
// normal form written back from the parts.
#include "http/url.h"

#include <algorithm>
#include <utility>

#include "http/ascii.h"
#include "http/error_text.h"
#include "http/ip_address.h"

namespace http {
namespace {

Error invalid_url(std::string text) {
    return Error(ErrorKind::invalid_url, std::move(text));
}

bool is_unreserved(unsigned char c) {
    return ascii::is_alpha(static_cast<char>(c)) || ascii::is_digit(static_cast<char>(c)) || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool is_sub_delim(unsigned char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// The parts of a URL that are decoded, each with its own set of characters
// that its default escaping leaves as they are.
enum class Part { path, fragment, username, password };

bool stays_unescaped(unsigned char c, Part part) {
    if (is_unreserved(c) || is_sub_delim(c)) {
        return true;
    }
    switch (part) {
    case Part::path:
        return c == ':' || c == '@' || c == '/';
    case Part::fragment:
        return c == ':' || c == '@' || c == '/' || c == '?';
    case Part::username:
        return false;
    case Part::password:
        return c == ':';
    }
    return false;
}

// `text` with every byte for which `escaped` holds written as "%XX".
template <class Escaped>
std::string escape_where(std::string_view text, Escaped escaped) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (escaped(c)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The default escaping of a part (RFC 3986): every other byte as "%XX".
std::string escape(std::string_view text, Part part) {
    return escape_where(text, [part](unsigned char c) { return !stays_unescaped(c, part); });
}

// The query as a request line can carry it: a request target is visible
// ASCII alone, so blanks, control bytes and the bytes of characters outside
// ASCII are escaped; everything else goes as written.
std::string query_for_request_target(std::string_view raw_query) {
    return escape_where(raw_query, [](unsigned char c) { return c <= 0x20 || c >= 0x7F; });
}

// The visible ASCII characters that RFC 3986 lets into no path or query (the
// brackets belong to IP literals alone; RFC 2396 called the rest "unwise" and
// "delims"), "%" and "#" aside: "%" starts the escapes a target already holds,
// and a target holds no "#".
bool is_excluded_from_uri(unsigned char c) {
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

bool is_escape_at(std::string_view text, std::size_t i) {
    return i + 2 < text.size() && text[i] == '%' && ascii::is_hex_digit(text[i + 1]) &&
           ascii::is_hex_digit(text[i + 2]);
}

Error bad_escape(std::string_view text, std::size_t percent) {
    return invalid_url("invalid URL escape " + quote(text.substr(percent, 3)));
}

// Decodes "%XX" escapes; a "%" not followed by two hex digits is an error.
Result<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (!is_escape_at(text, i)) {
            return bad_escape(text, i);
        }
        out += static_cast<char>(ascii::hex_value(text[i + 1]) * 16 + ascii::hex_value(text[i + 2]));
        i += 2;
    }
    return out;
}

// Whether text as written is a sound escaping of a part, so that it can be
// sent as it is. Real clients send brackets in paths as written, so they pass.
bool is_valid_escaping(std::string_view text, Part part) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c == '%') {
            if (!is_escape_at(text, i)) {
                return false;
            }
            i += 2;
        } else if (!stays_unescaped(c, part) && !(part == Part::path && (c == '[' || c == ']'))) {
            return false;
        }
    }
    return true;
}

// A part decoded, with the text as written kept when it is a sound escaping
// other than the default one (the `raw_path` and `raw_fragment` fields).
struct DecodedPart {
    std::string decoded;
    std::string raw;
};

Result<DecodedPart> decode_part(std::string_view written, Part part) {
    Result<std::string> decoded = unescape(written);
    if (!decoded.ok()) {
        return decoded.error();
    }
    DecodedPart result{std::move(decoded).value(), {}};
    if (is_valid_escaping(written, part) && written != escape(result.decoded, part)) {
        result.raw = written;
    }
    return result;
}

// The raw form when it is sound and still matches the decoded value (the
// fields may have been set by hand), otherwise the default escaping.
std::string escaped_part(const std::string& decoded, const std::string& raw, Part part) {
    if (!raw.empty() && is_valid_escaping(raw, part)) {
        Result<std::string> raw_decoded = unescape(raw);
        if (raw_decoded.ok() && raw_decoded.value() == decoded) {
            return raw;
        }
    }
    return escape(decoded, part);
}

// Sets `path` and `raw_path` from an escaped path.
Error set_path(Url& url, std::string_view written) {
    Result<DecodedPart> part = decode_part(written, Part::path);
    if (!part.ok()) {
        return part.error();
    }
    url.path = std::move(part->decoded);
    url.raw_path = std::move(part->raw);
    return Error();
}

// RFC 4291 text form, without a zone.
bool is_ipv6_address(std::string_view text) {
    const auto address = parse_ip_address(text);
    return address && !address->written_as_ipv4 && text.find('%') == std::string_view::npos;
}

// The URL grammar's port: any run of digits, even one past 65535. Whether it
// is a port number a connection can take is ascii::parse_port's rule, applied
// once, when its endpoint is made (endpoint.h).
Error check_port(std::string_view colon_port) {
    if (colon_port.empty() || (colon_port[0] == ':' && ascii::all_digits(colon_port.substr(1)))) {
        return Error();
    }
    return invalid_url("invalid port " + quote(colon_port) + " after host");
}

// "[" IPv6 address, optionally "%25" and a zone, "]", optionally ":" port.
Error check_ip_literal_host(std::string_view host_port) {
    std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) {
        return invalid_url("missing \"]\" in host");
    }
    if (Error port = check_port(host_port.substr(close + 1)); !port.ok()) {
        return port;
    }
    std::string_view literal = host_port.substr(1, close - 1);
    std::size_t zone_start = literal.find("%25");
    if (!is_ipv6_address(literal.substr(0, zone_start))) {
        return invalid_url("invalid IPv6 address " + quote(host_port.substr(0, close + 1)) + " in host");
    }
    if (zone_start == std::string_view::npos) {
        return Error();
    }
    // RFC 6874: the zone is one or more unreserved or escaped characters. An
    // interface name holds no control characters, so no escape may stand for one.
    std::string_view zone = literal.substr(zone_start + 3);
    if (zone.empty()) {
        return invalid_url("missing IPv6 zone after \"%25\" in host");
    }
    for (std::size_t i = 0; i < zone.size(); ++i) {
        unsigned char c = zone[i];
        if (c == '%') {
            if (!is_escape_at(zone, i)) {
                return bad_escape(zone, i);
            }
            const int byte = ascii::hex_value(zone[i + 1]) * 16 + ascii::hex_value(zone[i + 2]);
            if (byte < 0x20 || byte == 0x7f) {
                return invalid_url("invalid character " + quote(zone.substr(i, 3)) + " in IPv6 zone");
            }
            i += 2;
        } else if (!is_unreserved(c)) {
            return invalid_url("invalid character " + quote(zone.substr(i, 1)) + " in IPv6 zone");
        }
    }
    return Error();
}

// A registered name or IPv4 address, optionally ":" port. Escapes in a name
// only carry non-ASCII bytes (RFC 3986 section 3.2.2 with IDNA in mind).
Error check_name_host(std::string_view host_port) {
    std::size_t colon = host_port.find(':');  // a name holds no ":", so the first one starts the port
    if (colon != std::string_view::npos) {
        if (Error port = check_port(host_port.substr(colon)); !port.ok()) {
            return port;
        }
    }
    std::string_view name = host_port.substr(0, colon);
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = name[i];
        if (c == '%') {
            if (!is_escape_at(name, i) || ascii::hex_value(name[i + 1]) < 8) {
                return bad_escape(name, i);
            }
            i += 2;
        } else if (c < 0x80 && !is_unreserved(c) && !is_sub_delim(c)) {
            return invalid_url("invalid character " + quote(name.substr(i, 1)) + " in host name");
        }
    }
    return Error();
}

Error parse_authority(Url& url, std::string_view authority) {
    std::size_t at = authority.rfind('@');
    std::string_view host_port = authority;
    if (at != std::string_view::npos) {
        std::string_view user_info = authority.substr(0, at);
        // "@" is let through: user names that are mail addresses are common.
        for (std::size_t i = 0; i < user_info.size(); ++i) {
            unsigned char c = user_info[i];
            if (c < 0x80 && !is_unreserved(c) && !is_sub_delim(c) && c != ':' && c != '@' && c != '%') {
                return invalid_url("invalid character " + quote(user_info.substr(i, 1)) + " in user information");
            }
        }
        std::size_t colon = user_info.find(':');
        Result<std::string> username = unescape(user_info.substr(0, colon));
        if (!username.ok()) {
            return username.error();
        }
        UserInfo user{std::move(username).value(), {}, colon != std::string_view::npos};
        if (user.has_password) {
            Result<std::string> password = unescape(user_info.substr(colon + 1));
            if (!password.ok()) {
                return password.error();
            }
            user.password = std::move(password).value();
        }
        url.user = std::move(user);
        host_port = authority.substr(at + 1);
    }
    Error host_error = host_port.substr(0, 1) == "[" ? check_ip_literal_host(host_port) : check_name_host(host_port);
    if (!host_error.ok()) {
        return host_error;
    }
    url.host_port = host_port;
    return Error();
}

// The length of the scheme before ":" at the start of `text`, 0 when there is none.
Result<std::size_t> scheme_length(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (ascii::is_alpha(c)) {
            continue;
        }
        if (i > 0 && (ascii::is_digit(c) || c == '+' || c == '-' || c == '.')) {
            continue;
        }
        if (c == ':') {
            if (i == 0) {
                return invalid_url("missing protocol scheme");
            }
            return i;
        }
        break;
    }
    return std::size_t{0};
}

bool has_query(const Url& url) {
    return url.force_query || !url.raw_query.empty();
}

// RFC 3986 section 5.2.4, on an escaped path.
std::string remove_dot_segments(std::string_view in) {
    std::string output;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./" || in.substr(0, 3) == "/./") {
            // "./" goes; "/./" becomes "/".
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            std::size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            std::size_t end = in.find('/', 1);
            std::string_view segment = in.substr(0, end);
            output += segment;
            in.remove_prefix(segment.size());
        }
    }
    return output;
}

// RFC 3986 section 5.2.3, on escaped paths.
std::string merge_paths(const Url& base, const std::string& reference_path) {
    std::string base_path = base.escaped_path();
    if (!base.host_port.empty() && base_path.empty()) {
        return "/" + reference_path;
    }
    std::size_t last_slash = base_path.rfind('/');
    if (last_slash == std::string::npos) {
        return reference_path;
    }
    return base_path.substr(0, last_slash + 1) + reference_path;
}

std::string normal_form(const Url& url, bool redact_password) {
    std::string out;
    if (!url.scheme.empty()) {
        out += url.scheme;
        out += ':';
    }
    if (!url.opaque.empty()) {
        out += url.opaque;
    } else {
        std::string path = url.escaped_path();
        // A path starting with "//" needs the authority marker so that it is not
        // read back as a host; with a scheme, an absolute path is written with an
        // empty authority, as in "file:///etc/hosts".
        bool write_authority = !url.host_port.empty() || url.user.has_value() || path.substr(0, 2) == "//" ||
                               (!url.scheme.empty() && path.substr(0, 1) == "/");
        if (write_authority) {
            out += "//";
            if (url.user) {
                out += escape(url.user->username, Part::username);
                if (url.user->has_password) {
                    out += ':';
                    out += redact_password ? "***" : escape(url.user->password, Part::password);
                }
                out += '@';
            }
            out += url.host_port;
            if (!path.empty() && path[0] != '/') {
                out += '/';
            }
        } else if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) {
            out += "./";  // keeps "a:b" from reading back as scheme "a"
        }
        out += path;
    }
    if (has_query(url)) {
        out += '?';
        out += url.raw_query;
    }
    if (!url.fragment.empty()) {
        out += '#';
        out += escaped_part(url.fragment, url.raw_fragment, Part::fragment);
    }
    return out;
}

// A URL's host_port split into what precedes the port (brackets included) and the port.
struct HostParts {
    std::string_view name;
    std::string_view port;  // without ":"; empty when absent or written empty
};

HostParts split_host(std::string_view host_port) {
    std::size_t name_end = host_port.find(':', host_port.substr(0, 1) == "[" ? host_port.find(']') : 0);
    if (name_end == std::string_view::npos) {
        return {host_port, {}};
    }
    return {host_port.substr(0, name_end), host_port.substr(name_end + 1)};
}

std::string decode_leniently(std::string_view text) {
    Result<std::string> decoded = unescape(text);
    return decoded.ok() ? std::move(decoded).value() : std::string(text);
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return invalid_url("invalid control character in URL");
        }
    }
    Url url;
    if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        Result<DecodedPart> fragment = decode_part(text.substr(hash + 1), Part::fragment);
        if (!fragment.ok()) {
            return fragment.error();
        }
        url.fragment = std::move(fragment->decoded);
        url.raw_fragment = std::move(fragment->raw);
        text = text.substr(0, hash);
    }

    Result<std::size_t> scheme_end = scheme_length(text);
    if (!scheme_end.ok()) {
        return scheme_end.error();
    }
    std::string_view rest = text;
    if (scheme_end.value() > 0) {
        url.scheme = ascii::to_lower(text.substr(0, scheme_end.value()));
        rest.remove_prefix(scheme_end.value() + 1);
    }

    if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.raw_query = rest.substr(question + 1);
        url.force_query = url.raw_query.empty();
        rest = rest.substr(0, question);
    }

    if (rest.substr(0, 1) != "/") {
        if (!url.scheme.empty()) {
            url.opaque = rest;
            return url;
        }
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
            return invalid_url("first path segment in URL cannot contain colon");
        }
    }

    if (rest.substr(0, 2) == "//") {
        std::size_t path_start = std::min(rest.find('/', 2), rest.size());
        if (Error error = parse_authority(url, rest.substr(2, path_start - 2)); !error.ok()) {
            return error;
        }
        rest.remove_prefix(path_start);
    }
    if (Error error = set_path(url, rest); !error.ok()) {
        return error;
    }
    return url;
}

std::string Url::hostname() const {
    std::string_view name = split_host(host_port).name;
    if (name.substr(0, 1) == "[") {
        name = name.substr(1, name.find(']') - 1);
    }
    return decode_leniently(name);
}

std::string Url::port() const {
    return std::string(split_host(host_port).port);
}

std::string Url::escaped_path() const {
    return escaped_part(path, raw_path, Part::path);
}

std::string Url::request_target() const {
    std::string target = opaque;
    if (target.empty()) {
        target = escaped_path();
    }
    if (target.empty()) {
        target = "/";
    }
    if (has_query(*this)) {
        target += '?';
        target += query_for_request_target(raw_query);
    }
    return target;
}

std::string Url::uri_target() const {
    return escape_where(request_target(), is_excluded_from_uri);
}

std::string Url::to_string() const {
    return normal_form(*this, false);
}

std::string Url::redacted() const {
    return normal_form(*this, true);
}

Result<Url> resolve_reference(const Url& base, const Url& reference) {
    if (!reference.scheme.empty() && !reference.opaque.empty()) {
        return reference;
    }
    Url target = reference;
    std::string path;
    if (!reference.scheme.empty() || !reference.host_port.empty() || reference.user) {
        path = remove_dot_segments(reference.escaped_path());
    } else {
        target.user = base.user;
        target.host_port = base.host_port;
        std::string reference_path = reference.escaped_path();
        if (reference_path.empty()) {
            path = base.escaped_path();
            if (!has_query(reference)) {
                target.raw_query = base.raw_query;
                target.force_query = base.force_query;
            }
        } else if (reference_path[0] == '/') {
            path = remove_dot_segments(reference_path);
        } else {
            path = remove_dot_segments(merge_paths(base, reference_path));
        }
    }
    if (reference.scheme.empty()) {
        target.scheme = base.scheme;
    }
    // Both inputs were escaped paths, so the result should always decode.
    if (Error error = set_path(target, path); !error.ok()) {
        return error;
    }
    return target;
}

}  // namespace http
