// The quoted form of outside text in error texts, and password redaction in
// URL text that may not parse; see error_text.h.
#include "http/error_text.h"

namespace http {
namespace {

// The length of the valid UTF-8 sequence at `i` (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0 when the byte there starts none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    // Positions past the end read as 0, which no continuation range admits, so a sequence cut
    // short by the end of the text gives 0 without a bounds check of its own.
    auto byte = [&](std::size_t k) -> unsigned { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    auto continuation = [&](std::size_t k, unsigned low, unsigned high) {
        unsigned b = byte(k);
        return b >= low && b <= high;
    };
    unsigned lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(i + 1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The second byte's range carries the exclusions: after 0xE0, anything below 0xA0 would be
        // overlong; after 0xED, anything above 0x9F would be a surrogate (ED A0 80 would be
        // U+D800).
        unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After 0xF0, a second byte below 0x90 would be overlong; after 0xF4, one above 0x8F would
        // pass U+10FFFF.
        unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) && continuation(i + 3, 0x80, 0xBF) ? 4
                                                                                                                    : 0;
    }
    return 0;
}

// Writes only the low eight bits of `value`, always as two digits: 0x1B after the prefix `\x`
// gives `\x1b`.
void append_hex_escape(std::string& out, const char* prefix, unsigned value) {
    static constexpr char digits[] = "0123456789abcdef";
    out += prefix;
    out += digits[(value >> 4) & 0xF];
    out += digits[value & 0xF];
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        std::size_t length = utf8_sequence_length(text, i);
        // Only the offending byte is escaped and skipped, so the next one is judged afresh: E2 41
        // becomes `\xe2A`.
        if (length == 0) {
            append_hex_escape(out, "\\x", c);
            ++i;
            continue;
        }
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            append_hex_escape(out, "\\u00", static_cast<unsigned char>(text[i + 1]));  // C1 control U+0080..U+009F
        } else if (length > 1) {
            out += text.substr(i, length);
        } else {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    append_hex_escape(out, "\\x", c);
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        i += length;
    }
    out += '"';
    return out;
}

std::string redact_password(std::string_view text) {
    // The authority follows "scheme://", or "//" at the start of a reference.
    std::size_t scheme_end = text.find("://");
    // The 2 skips a leading "//"; the check below returns before it is used on text without one.
    std::size_t authority_start = scheme_end == std::string_view::npos ? 2 : scheme_end + 3;
    if (scheme_end == std::string_view::npos && text.substr(0, 2) != "//") {
        return std::string(text);
    }
    // Stopping here keeps an '@' in a path or query from counting as the end of user information.
    std::size_t authority_end = text.find_first_of("/?#", authority_start);
    std::string_view authority = text.substr(
        authority_start, authority_end == std::string_view::npos ? authority_end : authority_end - authority_start);
    // The last '@' counts, so a password that holds one is hidden whole: "u:p@q@h" becomes
    // "u:***@h".
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(text);
    }
    // Searching only before the '@' ignores a port's colon: "u@h:80" has no password and stays
    // unchanged.
    std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) {
        return std::string(text);
    }
    std::string out(text.substr(0, authority_start + colon + 1));
    out += "***";
    out += text.substr(authority_start + at);
    return out;
}

}  // namespace http
