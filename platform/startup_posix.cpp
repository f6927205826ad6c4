// Start-up and end on POSIX systems: broken pipes are errors, not signals, so
// that a reader that went away cannot change the exit status; the end is _Exit.
#include "platform/startup.h"

#include <csignal>
#include <cstdlib>

namespace platform {

void start_up() {
    std::signal(SIGPIPE, SIG_IGN);
}

void end_process(int status) {
    std::_Exit(status);
}

}  // namespace platform
