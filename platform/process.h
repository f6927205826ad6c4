// What the process was started with, as UTF-8 text: the words of its command
// line and its environment variables. On Windows both come from the wide
// (UTF-16) forms, since the narrow ones lose every character outside the ANSI
// code page.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The command line's words, the program's name first. `argc` and `argv` are
// main's; Windows reads the wide command line instead.
std::vector<std::string> command_line_words(int argc, char** argv);

// The value of an environment variable, nullopt when it is not set. Names are
// case-sensitive on POSIX and case-insensitive on Windows.
std::optional<std::string> environment_variable(const char* name);

}  // namespace platform
