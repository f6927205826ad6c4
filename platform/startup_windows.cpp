// Start-up and end on Windows: DLLs loaded from System32 only (set before any
// other constructor runs), Winsock, binary standard streams, OpenSSL
// initialised before anything else can make it read a configuration file, the
// end of a run interrupted from its console, and the end of every other run.
#include "platform/startup.h"

#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// Ctrl-C, Ctrl-Break and a closed console end the process at once with
// STATUS_CONTROL_C_EXIT, the status Windows' default handling gives, so that
// a caller never takes an interrupted run for a finished one (wine's default
// ends it with 0). Nothing more is written: the summary comes only at the end.
BOOL WINAPI end_on_interrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
    return FALSE;  // anything else: the system's default
}

// Every DLL loaded from here on (crypt32, delay-loaded at its first call, and
// whatever it loads in turn) comes from System32, never from the exe's folder
// or the current one, where a planted copy would run with the user's rights.
// The exe's static imports are all KnownDLLs, which Windows takes from
// System32 anyway. A constructor of the highest priority, because the first
// DLL loads come before main: the stack protector's (libssp's) constructor
// seeds its guard with CryptAcquireContext, which loads a cryptographic
// provider DLL and that DLL's imports.
__attribute__((constructor(101))) void load_dlls_from_system32_only() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

void start_up() {
    // Winsock 2.2 lives until the process ends; a failure shows up at the first socket call.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);

    // Output goes out through WriteFile, but nothing written through the C
    // runtime may gain a CR before each LF either.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    // A static OpenSSL would otherwise load openssl.cnf from its compiled-in
    // folder, or from wherever OPENSSL_CONF points, at its first use.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);

    SetConsoleCtrlHandler(end_on_interrupt, TRUE);
}

// TerminateProcess, not ExitProcess (which _Exit calls): ExitProcess runs the
// DLL detach routines after stopping the other threads, and can hang there.
void end_process(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // Only reached if the system refused to end the process.
    std::_Exit(status);
}

}  // namespace platform
