// Process start-up and end: what the operating system needs set before the
// program does anything else (main calls start_up first, on every system),
// and the one way the program ends.
#pragma once

namespace platform {

// POSIX: writes to a closed pipe or socket fail with an error instead of ending
// the process, and the portable binary initialises its own OpenSSL without a
// configuration file. Windows: starts Winsock, puts standard output and error in
// binary mode, initialises OpenSSL without a configuration file, and makes
// Ctrl-C, Ctrl-Break and a closed console end the process with
// STATUS_CONTROL_C_EXIT.
void start_up();

// Ends the process at once with `status`, running nothing more: no
// destructors and no exit handlers, since all output has been written by then.
// On Windows not even the libraries' detach routines run, because ending the
// process stops every other thread wherever it is first: one that was just
// finishing a name lookup may hold a lock that such a routine would then wait
// for forever.
[[noreturn]] void end_process(int status);

}  // namespace platform
