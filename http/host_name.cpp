// IDNA conversion of host names; see host_name.h.
#include "http/host_name.h"

#include <idn2.h>

#include <algorithm>
#include <utility>

#include "http/ascii.h"
#include "http/error_text.h"

namespace http {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What a converted name may hold: letters, digits, "-" and "." (RFC 1123),
// and "_", which names in DNS carry in practice. UTS 46 maps some
// compatibility characters to URL delimiters (U+FF20 to "@", U+FF0F to "/",
// U+2100 to "a/c", U+00A0 to a space), which would change where a request
// goes once the name is written into a Host field, a request target or a
// NO_PROXY match.
bool is_host_name_byte(char c) {
    return ascii::is_alpha(c) || ascii::is_digit(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

Result<std::string> host_name_to_ascii(const std::string& name) {
    if (is_ascii(name)) {
        return name;
    }
    if (name.find('\0') != std::string::npos) {
        return Error(ErrorKind::invalid_url, "invalid host name " + quote(name));
    }
    char* converted = nullptr;
    int rc = idn2_to_ascii_8z(name.c_str(), &converted, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        return Error(ErrorKind::invalid_url, "invalid host name " + quote(name) + ": " + idn2_strerror(rc));
    }
    std::string result(converted);
    idn2_free(converted);
    // Checked on the result, not by asking libidn2 for the STD3 rules: some
    // versions then delete such a character instead of refusing the name.
    if (const auto bad = std::find_if_not(result.begin(), result.end(), is_host_name_byte); bad != result.end()) {
        return Error(ErrorKind::invalid_url, "invalid host name " + quote(name) + ": its ASCII form " + quote(result) +
                                                 " contains " + quote(std::string_view(&*bad, 1)));
    }
    return result;
}

}  // namespace http
