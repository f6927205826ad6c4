// Mapping code pages in on Linux and other ELF systems: every read-only
// loadable segment of every loaded object, populated with one madvise each,
// or touched page by page where the kernel predates MADV_POPULATE_READ.
#include "platform/code_pages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {
namespace {

// Linux 5.14 and later; the number is fixed by the kernel's ABI.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

void populate(std::uintptr_t from, std::uintptr_t to, std::uintptr_t page_size) {
    from &= ~(page_size - 1);
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ) == 0) {
        return;
    }
    for (std::uintptr_t page = from; page < to; page += page_size) {
        static_cast<void>(*reinterpret_cast<const volatile char*>(page));
    }
}

}  // namespace

void map_code_pages_in() {
    ::dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void*) {
            const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
            for (ElfW(Half) index = 0; index < object->dlpi_phnum; ++index) {
                const ElfW(Phdr)& segment = object->dlpi_phdr[index];
                // Writable segments are the program's data, faulted in as it writes them.
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) {
                    continue;
                }
                const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
                populate(start, start + segment.p_memsz, page_size);
            }
            return 0;
        },
        nullptr);
}

}  // namespace platform
