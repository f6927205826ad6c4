// fetchbench: GETs one URL twenty times in a row through one keep-alive HTTP
// client, drains every body, and reports the total and average time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "report.h"

namespace {

constexpr std::int64_t request_count = 20;

// Bodies are drained through this one buffer, when they need one at all;
// nothing of them is kept.
constexpr std::size_t scratch_size = std::size_t{128} * 1024;

constexpr std::string_view usage =
    "usage: fetchbench URL\n"
    "GETs URL (http:// or https://) twenty times in a row and prints the total and average time.\n";

// Ends the run after a failure: the error, its continuation lines indented by a
// tab, then where the run stopped. Exit status 2, nothing on standard output.
[[noreturn]] void panic(const http::Error& error, std::string_view where) {
    std::string report = "panic: ";
    for (const char c : error.text()) {
        report += c;
        if (c == '\n') {
            report += '\t';
        }
    }
    report += "\n\n";
    report += where;
    report += '\n';
    platform::write_stderr(report);
    platform::end_process(2);
}

// The time between two steady-clock readings, saturated to the int64 range.
Nanoseconds elapsed(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    const std::int64_t from = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    const std::int64_t to = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(to, from, &difference)) {
        return to < from ? INT64_MIN : INT64_MAX;
    }
    return difference;
}

}  // namespace

// Errors come back as values; what can still be thrown is only the standard
// library's allocation failure, and ending through std::terminate is then right.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    platform::start_up();
    const std::vector<std::string> words = platform::command_line_words(argc, argv);
    if (words.size() < 2) {
        platform::write_stderr(usage);
        platform::end_process(2);
    }
    const std::string_view url = words[1];

    // Everything that does not depend on the server happens before the clock starts.
    auto client = http::Client::create();
    if (!client.ok()) {
        panic(client.error(), "the HTTP client could not be set up; no request was made");
    }
    if (const http::Error error = client.value()->prepare(url); !error.ok()) {
        panic(error, "the HTTP client could not be set up; no request was made");
    }
    const auto scratch = std::make_unique<char[]>(scratch_size);

    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t request = 1; request <= request_count; ++request) {
        auto response = client.value()->get(url);
        if (!response.ok()) {
            panic(response.error(),
                  "fetch run stopped at request " + std::to_string(request) + " of " + std::to_string(request_count));
        }
        http::Body& body = *response->body;
        // On purpose, the first failed read (a reset, a cut-short or corrupt
        // body) ends this drain and the request still counts, as a response
        // of any status does: only a GET that gives no response ends the run.
        // A body that has ended with the bytes just read needs no read of 0.
        while (true) {
            auto read = body.skip(scratch.get(), scratch_size);
            if (!read.ok() || read.value() == 0 || body.ended()) {
                break;
            }
        }
        body.close();
    }
    const auto end = std::chrono::steady_clock::now();

    const Nanoseconds total = elapsed(start, end);
    write_summary_report(request_count, total, total / request_count);
    platform::end_process(0);
}
