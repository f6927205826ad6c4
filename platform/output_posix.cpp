// Standard output and error on POSIX systems: plain write(2) calls.
#include "platform/output.h"

#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // errno means something only after a negative result, so the sign is tested first.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 ends the loop too, since repeating it might never finish.
        if (written <= 0) {
            return;
        }
        // A pipe may take 4 of 10 bytes; the next pass sends the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void write_stdout(std::string_view bytes) {
    write_all(STDOUT_FILENO, bytes);
}
void write_stderr(std::string_view bytes) {
    write_all(STDERR_FILENO, bytes);
}

}  // namespace platform
