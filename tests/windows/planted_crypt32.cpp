// A stand-in for crypt32.dll that a test plants beside a program (see
// dll-planting.test.mjs): loaded, it leaves a marker file beside itself
// (its own path with ".loaded" added), and every function it exports fails
// as a system out of memory would. Its exports are the functions that
// fetchbench.exe imports from crypt32.dll, all bound to planted_failure by
// the .def file that CMake makes from cmake/crypt32-delayed.def.
#include <windows.h>

#include <cstdint>
#include <string>

extern "C" {

// Null, FALSE or 0 with the error of a failed allocation, whatever was called:
// on x86-64 every function returns its value in the same register and leaves
// its arguments to the caller, so one function serves every signature.
std::uintptr_t planted_failure() {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        std::wstring marker(MAX_PATH, L'\0');
        const DWORD length = GetModuleFileNameW(module, marker.data(), MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            marker.resize(length);
            marker += L".loaded";
            const HANDLE file =
                CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
            }
        }
    }
    return TRUE;
}

}  // extern "C"
