// The three summary lines and the duration text they use.
#include "report.h"

#include <string>
#include <string_view>

#include "platform/output.h"

namespace {

// Writes `value` right-aligned so that it ends just before `end`; returns its start.
char* put_unsigned(char* end, std::uint64_t value) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

char* put_text(char* end, std::string_view text) {
    end -= text.size();
    text.copy(end, text.size());
    return end;
}

// Writes "." and the fraction digits of `value` below 10^precision, trailing
// zeros dropped; returns `end` unchanged when that fraction is zero. Leaves the
// integer part in `value`.
char* put_fraction(char* end, std::uint64_t& value, int precision) {
    bool printing = false;
    for (int digit = 0; digit < precision; ++digit) {
        const auto remainder = static_cast<char>(value % 10);
        printing = printing || remainder != 0;
        if (printing) {
            *--end = static_cast<char>('0' + remainder);
        }
        value /= 10;
    }
    if (printing) {
        *--end = '.';
    }
    return end;
}

}  // namespace

std::string format_duration(Nanoseconds duration) {
    // Built from the right in a fixed buffer; the longest text is 25 bytes.
    char buffer[32];
    char* const end = buffer + sizeof buffer;
    char* start = end;
    // Two's-complement negation in unsigned arithmetic covers the most negative value.
    std::uint64_t magnitude = static_cast<std::uint64_t>(duration);
    if (duration < 0) {
        magnitude = ~magnitude + 1;
    }

    if (magnitude == 0) {
        start = put_text(start, "0s");
    } else if (magnitude < 1'000'000'000) {
        int precision = 0;
        if (magnitude < 1'000) {
            start = put_text(start, "ns");
        } else if (magnitude < 1'000'000) {
            start = put_text(start, "\u00b5s");
            precision = 3;
        } else {
            start = put_text(start, "ms");
            precision = 6;
        }
        start = put_fraction(start, magnitude, precision);
        start = put_unsigned(start, magnitude);
    } else {
        start = put_text(start, "s");
        start = put_fraction(start, magnitude, 9);
        std::uint64_t seconds = magnitude;
        start = put_unsigned(start, seconds % 60);
        const std::uint64_t minutes = seconds / 60;
        if (minutes != 0) {
            start = put_text(start, "m");
            start = put_unsigned(start, minutes % 60);
            const std::uint64_t hours = minutes / 60;
            if (hours != 0) {
                start = put_text(start, "h");
                start = put_unsigned(start, hours);
            }
        }
    }
    if (duration < 0) {
        *--start = '-';
    }
    return std::string(start, end);
}

namespace {

void write_line(std::string_view label, std::string_view value) {
    std::string line;
    line.reserve(label.size() + value.size() + 2);
    line += label;
    line += ' ';
    line += value;
    line += '\n';
    platform::write_stdout(line);
}

}  // namespace

void write_summary_report(std::int64_t request_count, Nanoseconds total, Nanoseconds average) {
    write_line("Requests:", std::to_string(request_count));
    write_line("Total:", format_duration(total));
    write_line("Avg:", format_duration(average));
}
