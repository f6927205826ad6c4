// The summary report of a run and the duration text it is written in.
#pragma once

#include <cstdint>
#include <string>

// Signed nanoseconds, the unit of every duration in the program.
using Nanoseconds = std::int64_t;

// The duration as text: "0s", "1.5µs", "1h0m0s", "-2562047h47m16.854775808s".
// Defined for every value.
std::string format_duration(Nanoseconds duration);

// Writes the three summary lines ("Requests:", "Total:", "Avg:") to standard
// output, each in one write. Write failures are ignored.
void write_summary_report(std::int64_t request_count, Nanoseconds total, Nanoseconds average);
