// Differential fuzzing of the HTTP/1.1 head parser against the line-by-line
// parser it replaced (kept here, as it was, for that alone): on every input,
// offered whole and in pieces, both give the same verdict (complete, failed
// with the same error, or in need of more), the same status line and fields
// and the same framing facts.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "http/ascii.h"
#include "http/error_text.h"
#include "http/h1/parser.h"

namespace http::h1 {
namespace {

Progress failed(Error error) {
    return Progress{0, false, std::move(error)};
}

Error parse_status_line(std::string_view line, ResponseHead& head) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return Error(ErrorKind::protocol, "malformed HTTP response " + quote(line));
    }
    const std::string_view version = line.substr(0, space);
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !ascii::is_digit(version[5]) || version[6] != '.' ||
        !ascii::is_digit(version[7])) {
        return Error(ErrorKind::protocol, "malformed HTTP version " + quote(version));
    }
    std::string_view status = line.substr(space + 1);
    if (const std::size_t reason_start = status.find(' '); reason_start != std::string_view::npos) {
        head.reason = status.substr(reason_start + 1);
        status = status.substr(0, reason_start);
    }
    const std::optional<int> code = parse_status_code(status);
    if (!code) {
        return Error(ErrorKind::protocol, "malformed HTTP status code " + quote(status));
    }
    head.version_major = version[5] - '0';
    head.version_minor = version[7] - '0';
    head.status = *code;
    return {};
}

// Whether a field line continues the one before it: an obsolete line folding
// (RFC 9112 section 5.2), which a recipient replaces with a space.
bool is_continuation(std::string_view line) {
    return !line.empty() && ascii::is_blank(line.front());
}

// A byte that a field value may not hold (RFC 9110 section 5.5): a control
// byte other than HTAB. LF never reaches a value, as it ends the line; a bare
// CR, NUL and the rest are each read as a space (RFC 9112 section 2.2), so
// that no reader of the fields, framing first, sees them.
constexpr bool is_value_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// Why a field line that is not a name without blanks, a colon and a value is
// refused.
Error malformed_field(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return Error(ErrorKind::protocol, "malformed HTTP header line " + quote(line));
    }
    return Error(ErrorKind::protocol, "malformed HTTP header name " + quote(line.substr(0, colon)));
}

class LegacyHeadParser {
public:
    static LegacyHeadParser after_interim() noexcept;
    Progress parse(std::string_view input);
    const ResponseHead& head() const noexcept { return head_; }
    Error end_of_stream() const;
    Error read_failed(const Error& failure) const;

private:
    bool add_field(std::string_view line);
    void take_rewritten_fields(std::string_view field_lines);

    LineScanner lines_;
    SectionLimit limit_{"HTTP response head"};
    bool after_interim_ = false;
    bool status_parsed_ = false;
    std::size_t offered_ = 0;
    std::size_t line_start_ = 0;
    std::size_t reason_start_ = 0;
    std::size_t fields_start_ = 0;
    std::size_t field_count_ = 0;
    bool rewrite_fields_ = false;
    ResponseHead head_;
};

Progress LegacyHeadParser::parse(std::string_view input) {
    offered_ = input.size();
    for (;;) {
        std::string_view line;
        std::size_t size = 0;
        switch (lines_.next_section_line(input.substr(line_start_), limit_, line, size)) {
        case LineScanner::Scan::need_more:
            return {};
        case LineScanner::Scan::too_long:
            return failed(limit_.too_large());
        case LineScanner::Scan::line:
            break;
        }
        const std::size_t start = line_start_;
        line_start_ += size;
        if (!status_parsed_) {
            status_parsed_ = true;
            if (Error error = parse_status_line(line, head_); !error.ok()) {
                return failed(std::move(error));
            }
            // The buffer may move before the head is complete: keep offsets, not views.
            reason_start_ = head_.reason.empty() ? start : static_cast<std::size_t>(head_.reason.data() - input.data());
            fields_start_ = line_start_;
            continue;
        }
        if (line.empty()) {
            head_.reason = input.substr(reason_start_, head_.reason.size());
            // Copied once the head is whole, so that a head refused for its
            // size never held more than the read buffer.
            const std::string_view field_lines = input.substr(fields_start_, start - fields_start_);
            if (rewrite_fields_) {
                take_rewritten_fields(field_lines);
            } else {
                head_.fields = Fields::from_lines(field_lines, field_count_);
            }
            head_.size = line_start_;
            return Progress{line_start_, true, {}};
        }
        if (!add_field(line)) {
            // Looked at only once a line fails as a field: unfolding costs
            // nothing to heads that have no folded line.
            if (field_count_ == 0 || !is_continuation(line)) {
                return failed(malformed_field(line));
            }
            rewrite_fields_ = true;
            continue;
        }
        ++field_count_;
    }
}

void LegacyHeadParser::take_rewritten_fields(std::string_view field_lines) {
    std::string rewritten;
    rewritten.reserve(field_lines.size());
    for (bool first = true; !field_lines.empty(); first = false) {
        const std::size_t end = field_lines.find('\n');
        std::string_view line = field_lines.substr(0, end);
        field_lines.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::size_t value_start = 0;
        if (is_continuation(line)) {
            // The line end and the blanks that open the line become one space.
            while (!line.empty() && ascii::is_blank(line.front())) {
                line.remove_prefix(1);
            }
            rewritten += ' ';
            value_start = rewritten.size();
        } else {
            if (!first) {
                rewritten += '\n';
            }
            // No name holds ':', so the first one ends the name.
            value_start = rewritten.size() + line.find(':') + 1;
        }
        rewritten.append(line);
        std::replace_if(rewritten.begin() + static_cast<std::ptrdiff_t>(value_start), rewritten.end(),
                        is_value_control_byte, ' ');
    }
    rewritten += '\n';
    head_.fields = Fields::from_lines(rewritten, field_count_);
    // A framing field may have been folded or rewritten: its facts are gathered again from the whole values.
    head_.framing = FramingFields{};
    for (const Field field : head_.fields) {
        head_.framing.note(field.name, field.value);
    }
}

// A field line is a name without blanks, a colon and a value; a line that
// starts with a blank fails here and is then looked at as a continuation. The
// name is read up to the first of these bytes, which must be its colon.
constexpr std::array<bool, 256> name_stops = [] {
    std::array<bool, 256> stops{};
    stops[':'] = stops[' '] = stops['\t'] = true;
    return stops;
}();

// Where the name of a field line stops: the first byte of name_stops, or the
// line's end. Every field of every response passes here, so it looks at eight
// bytes at a time where the line has them.
std::size_t name_end(std::string_view line) {
    std::size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        // The high bit of each byte equal to `c`; false ones only above a true one.
        const auto bytes_equal = [](std::uint64_t word, unsigned char c) {
            const std::uint64_t x = word ^ (ones * c);
            return (x - ones) & ~x & highs;
        };
        for (; at + 8 <= line.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, line.data() + at, sizeof word);
            const std::uint64_t stops = bytes_equal(word, ':') | bytes_equal(word, ' ') | bytes_equal(word, '\t');
            if (stops != 0) {
                return at + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
            }
        }
    }
    while (at < line.size() && !name_stops[static_cast<unsigned char>(line[at])]) {
        ++at;
    }
    return at;
}

bool LegacyHeadParser::add_field(std::string_view line) {
    const std::size_t colon = name_end(line);
    if (colon == 0 || colon == line.size() || line[colon] != ':') {
        return false;
    }
    const std::string_view value = line.substr(colon + 1);
    if (std::any_of(value.begin(), value.end(), is_value_control_byte)) {
        // Framing is gathered again from the rewritten value.
        rewrite_fields_ = true;
        return true;
    }
    head_.framing.note(line.substr(0, colon), value);
    return true;
}

LegacyHeadParser LegacyHeadParser::after_interim() noexcept {
    LegacyHeadParser parser;
    parser.after_interim_ = true;
    return parser;
}

Error LegacyHeadParser::end_of_stream() const {
    if (offered_ == 0 && after_interim_) {
        return Error(ErrorKind::protocol,
                     "server closed the connection after an interim (1xx) response and before the final response");
    }
    if (offered_ == 0) {
        return Error(ErrorKind::connection_lost, "server closed the connection before sending a response");
    }
    if (offered_ == line_start_) {
        return Error(ErrorKind::protocol, "unexpected EOF in HTTP response head");
    }
    return Error(ErrorKind::protocol, "unexpected EOF");
}

Error LegacyHeadParser::read_failed(const Error& failure) const {
    const bool lost = offered_ == 0 && !after_interim_ && failure.kind() != ErrorKind::timeout;
    return lost ? failure.with_kind(ErrorKind::connection_lost) : failure;
}

bool same_framing(const FramingFields& a, const FramingFields& b) {
    return a.content_length.state() == b.content_length.state() &&
           (a.content_length.state() != ContentLength::State::valid ||
            a.content_length.value() == b.content_length.value()) &&
           a.transfer_encoding_fields == b.transfer_encoding_fields && a.transfer_codings == b.transfer_codings &&
           a.first_coding_chunked == b.first_coding_chunked && a.connection_close == b.connection_close &&
           a.connection_keep_alive == b.connection_keep_alive &&
           a.content_encoding_fields == b.content_encoding_fields && a.first_encoding_gzip == b.first_encoding_gzip;
}

// Both parsers offered the same growing prefixes: the same answer to each.
template <class Parser>
struct Run {
    Parser parser;
    Progress progress;
};

void compare(std::string_view input, std::size_t step, bool after_interim) {
    Run<HeadParser> now{after_interim ? HeadParser::after_interim() : HeadParser(), {}};
    Run<LegacyHeadParser> before{after_interim ? LegacyHeadParser::after_interim() : LegacyHeadParser(), {}};
    for (std::size_t offered = step == 0 ? input.size() : 0;; offered = std::min(input.size(), offered + step)) {
        const std::string buffer(input.substr(0, offered));
        now.progress = now.parser.parse(buffer);
        before.progress = before.parser.parse(buffer);
        if (now.progress.complete != before.progress.complete || now.progress.consumed != before.progress.consumed ||
            now.progress.error.kind() != before.progress.error.kind() ||
            now.progress.error.text() != before.progress.error.text()) {
            std::abort();
        }
        if (now.progress.failed()) {
            return;
        }
        if (now.progress.complete) {
            const ResponseHead& a = now.parser.head();
            const ResponseHead& b = before.parser.head();
            if (a.version_major != b.version_major || a.version_minor != b.version_minor || a.status != b.status ||
                a.reason != b.reason || a.size != b.size || a.fields.size() != b.fields.size() ||
                !same_framing(a.framing, b.framing)) {
                std::abort();
            }
            auto field = b.fields.begin();
            for (const Field mine : a.fields) {
                const Field theirs = *field;
                if (mine.name != theirs.name || mine.value != theirs.value) {
                    std::abort();
                }
                ++field;
            }
            return;
        }
        const Error failure(ErrorKind::network, "reset");
        if (now.parser.end_of_stream().text() != before.parser.end_of_stream().text() ||
            now.parser.read_failed(failure).kind() != before.parser.read_failed(failure).kind()) {
            std::abort();
        }
        if (offered == input.size()) {
            return;
        }
    }
}

}  // namespace
}  // namespace http::h1

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Whole, a byte at a time, and in pieces of a size the input picks.
    const std::size_t steps[] = {0, 1, size == 0 ? std::size_t{1} : std::size_t{2} + data[0] % 61};
    for (const std::size_t step : steps) {
        http::h1::compare(input, step, false);
    }
    http::h1::compare(input, 0, true);
    return 0;
}
