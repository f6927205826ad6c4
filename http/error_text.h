// Helpers for error texts: the quoted form in which outside text (URLs,
// header values, reasons) appears in them, and the redaction of passwords in
// URLs that may not parse.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The text in double quotes with '"' and '\' escaped by a backslash, control
// characters and invalid UTF-8 bytes as backslash escapes with lower-case hex
// digits, every other character (non-ASCII included) as it is.
std::string quote(std::string_view text);

// The password in a URL that may not parse, shown as "***": the text after the
// first ":" of the user information between "//" (after the scheme, or at the
// very start) and the last "@" of the authority.
std::string redact_password(std::string_view text);

}  // namespace http
