// Writing to standard output and standard error without buffering or newline
// translation: each call is one write of the given bytes. Broken pipes are
// errors, not signals.
#pragma once

#include <string_view>

namespace platform {

// Makes a write to a closed pipe or socket fail with an error instead of ending
// the process, so that a reader that went away cannot change the exit status.
void ignore_broken_pipes();

// Failures are ignored: the caller has nothing to do about them.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

}  // namespace platform
