// Writing to standard output and standard error without buffering or newline
// translation: each call is one write of the given bytes (UTF-8 text).
#pragma once

#include <string_view>

namespace platform {

// Failures are ignored: the caller has nothing to do about them.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

}  // namespace platform
