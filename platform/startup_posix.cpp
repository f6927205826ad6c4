// Start-up on POSIX systems: broken pipes are errors, not signals, so that a
// reader that went away cannot change the exit status.
#include "platform/startup.h"

#include <csignal>

namespace platform {

void start_up() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
