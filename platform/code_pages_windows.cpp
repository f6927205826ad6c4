// Mapping code pages in on Windows: every page of the executable's read-only
// sections (code and constants; the program is linked statically, so that is
// all of its code) is read once.
#include "platform/code_pages.h"

#include <windows.h>

#include <cstdint>

namespace platform {

void map_code_pages_in() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos_header = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt_headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos_header->e_lfanew);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::uintptr_t page_size = system.dwPageSize;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt_headers);
    for (WORD index = 0; index < nt_headers->FileHeader.NumberOfSections; ++index, ++section) {
        // Writable sections are the program's data, faulted in as it writes them.
        if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) != 0) {
            continue;
        }
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base) + section->VirtualAddress;
        for (std::uintptr_t page = start & ~(page_size - 1); page < start + section->Misc.VirtualSize;
             page += page_size) {
            static_cast<void>(*reinterpret_cast<const volatile char*>(page));
        }
    }
}

}  // namespace platform
