// Standard output and error on Windows: WriteFile passes the UTF-8 bytes to a
// file or pipe unchanged; a console gets the same text as UTF-16 through
// WriteConsoleW, so that "µs" shows as such whatever the console's code page.
#include "platform/output.h"

#include <windows.h>

#include <algorithm>

#include "platform/wide_text_windows.h"

namespace platform {
namespace {

// Writes `count` units of `data` with `write_some` until all went out or a write fails.
template <class Unit, class WriteSome>
void write_all(const Unit* data, std::size_t count, WriteSome write_some) {
    while (count > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD written = 0;
        if (!write_some(data, chunk, &written) || written == 0) {
            return;
        }
        data += written;
        count -= written;
    }
}

void write_to(DWORD which, std::string_view bytes) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.empty()) {
        return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring text = to_utf16(bytes);
        write_all(text.data(), text.size(), [handle](const wchar_t* data, DWORD size, DWORD* written) {
            return WriteConsoleW(handle, data, size, written, nullptr) != 0;
        });
        return;
    }
    write_all(bytes.data(), bytes.size(), [handle](const char* data, DWORD size, DWORD* written) {
        return WriteFile(handle, data, size, written, nullptr) != 0;
    });
}

}  // namespace

void write_stdout(std::string_view bytes) {
    write_to(STD_OUTPUT_HANDLE, bytes);
}
void write_stderr(std::string_view bytes) {
    write_to(STD_ERROR_HANDLE, bytes);
}

}  // namespace platform
