// Process start-up: what the operating system needs set before the program
// does anything else. main calls start_up first, on every system.
#pragma once

namespace platform {

// POSIX: writes to a closed pipe or socket fail with an error instead of ending
// the process. Windows: starts Winsock, puts standard output and error in
// binary mode, initialises OpenSSL without a configuration file, and makes
// Ctrl-C, Ctrl-Break and a closed console end the process with
// STATUS_CONTROL_C_EXIT.
void start_up();

}  // namespace platform
