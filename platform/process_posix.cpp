// The command line and environment on POSIX systems: argv and getenv, whose
// bytes are taken as they are.
#include "platform/process.h"

#include <cstdlib>

namespace platform {

std::vector<std::string> command_line_words(int argc, char** argv) {
    return {argv, argv + argc};
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return value;
}

}  // namespace platform
