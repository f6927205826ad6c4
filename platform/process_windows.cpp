// The command line and environment on Windows: GetCommandLineW split by
// CommandLineToArgvW, and GetEnvironmentVariableW, converted to UTF-8.
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/wide_text_windows.h"

namespace platform {

std::vector<std::string> command_line_words(int, char**) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (words == nullptr) {
        return result;
    }
    for (int index = 0; index < count; ++index) {
        result.push_back(to_utf8(words[index]));
    }
    LocalFree(words);
    return result;
}

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = to_utf16(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // 0 is both "not set" and "set to the empty text".
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return to_utf8(value);
        }
        value.resize(length);  // the size needed, terminating zero included
    }
}

}  // namespace platform
