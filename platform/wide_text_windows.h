// Conversions between UTF-8, the program's text, and UTF-16, the text of the
// Windows API. Invalid sequences become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace platform
