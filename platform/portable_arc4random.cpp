// arc4random for the portable Linux binaries, which run on glibc 2.34 and
// later: the static C++ library calls it (std::random_device), but glibc has
// it only from 2.36. The link wraps every call to it (--wrap=arc4random) into
// this one, which asks the kernel (getrandom), as glibc's own does.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" std::uint32_t __wrap_arc4random() {
    std::uint32_t value = 0;
    for (;;) {
        const ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value)) {
            return value;
        }
        // Blocks only until the kernel's pool is first ready; a read of four
        // bytes is never short. arc4random cannot fail, so anything but an
        // interruption ends the process, as glibc's does.
        if (got >= 0 || errno != EINTR) {
            std::abort();
        }
    }
}
