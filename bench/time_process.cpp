// Times a whole process the same way for every client the benchmark compares:
// the nanoseconds on the monotonic clock from just before it is spawned to just
// after it is reaped, and its peak resident set from wait4 (GNU time's %M).
//
// Usage: time_process COMMAND [ARG...]
// The command keeps this process's stdin, stdout and stderr. After it ends,
// two lines go to stdout: "elapsed_ns N" and "maxrss_kib N". The exit status
// is the command's (1 when it could not be started or was killed).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: time_process COMMAND [ARG...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int error = posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ);
    if (error != 0) {
        std::fprintf(stderr, "time_process: %s: %s\n", argv[1], std::strerror(error));
        return 1;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("time_process: wait4");
            return 1;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;

    std::fflush(stdout);
    std::printf("elapsed_ns %lld\nmaxrss_kib %ld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
                usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
