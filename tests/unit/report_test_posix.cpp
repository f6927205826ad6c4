// Duration text for every range of the int64 nanosecond count, and the
// summary lines as they reach standard output.
#include "report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace {

struct DurationCase {
    Nanoseconds nanoseconds;
    const char* text;
};

TEST(ReportDuration, FormatsEveryRange) {
    const DurationCase cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {999, "999ns"},
        {1'000, "1\u00b5s"},
        {1'001, "1.001\u00b5s"},
        {1'500, "1.5\u00b5s"},
        {999'999, "999.999\u00b5s"},
        {1'000'000, "1ms"},
        {1'234'567, "1.234567ms"},
        {999'999'999, "999.999999ms"},
        {1'000'000'000, "1s"},
        {1'000'000'001, "1.000000001s"},
        {1'500'000'000, "1.5s"},
        {60'000'000'000, "1m0s"},
        {61'000'000'000, "1m1s"},
        {90'000'000'000, "1m30s"},
        {3'600'000'000'000, "1h0m0s"},
        {3'601'000'000'000, "1h0m1s"},
        {3'661'500'000'000, "1h1m1.5s"},
        {86'400'000'000'000, "24h0m0s"},
        {-1, "-1ns"},
        {-1'500'000'000, "-1.5s"},
        {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
        {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    for (const DurationCase& c : cases) {
        EXPECT_EQ(format_duration(c.nanoseconds), c.text) << c.nanoseconds;
    }
}

TEST(ReportDuration, MicroSignIsU00B5) {
    EXPECT_EQ(format_duration(2'000), "2\xC2\xB5s");
}

// Runs the report with standard output redirected into a pipe and returns what it wrote.
std::string captured_report(std::int64_t count, Nanoseconds total, Nanoseconds average) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    write_summary_report(count, total, average);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    return output;
}

TEST(ReportSummary, WritesThreeLinesWithLineFeedsOnly) {
    EXPECT_EQ(captured_report(20, 1'000'000'019, 1'000'000'019 / 20), "Requests: 20\nTotal: 1.000000019s\nAvg: 50ms\n");
}

TEST(ReportSummary, IgnoresAClosedStandardOutput) {
    const int saved = dup(STDOUT_FILENO);
    close(STDOUT_FILENO);
    write_summary_report(20, 1, 0);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    SUCCEED();
}

}  // namespace
