// HTTP/1.1 response heads, body plans and chunked framing over the caller's
// bytes; see parser.h. Lines end in LF, a CR before it belonging to the end.
#include "http/h1/parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "http/ascii.h"
#include "http/content_coding.h"
#include "http/error_text.h"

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

// The values of every field called `name`, joined as one comma list, for error
// texts; nullopt when there is none.
std::optional<std::string> joined_values(const Fields& fields, std::string_view name) {
    std::optional<std::string> joined;
    for (const Field field : fields) {
        if (!ascii::equals_ignoring_case(field.name, name)) {
            continue;
        }
        if (joined) {
            joined->append(", ").append(field.value);
        } else {
            joined.emplace(field.value);
        }
    }
    return joined;
}

// Calls `visit` with each trimmed, non-empty element of a comma list.
template <class Visit>
void for_each_list_element(std::string_view list, Visit visit) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view element = ascii::trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (!element.empty()) {
            visit(element);
        }
    }
}

bool has_no_body(int status) {
    return (status >= 100 && status <= 199) || status == 204 || status == 304;
}

Error body_error(std::string text) {
    return Error(ErrorKind::body, std::move(text));
}

Result<std::int64_t> parse_chunk_size(std::string_view line) {
    const std::string_view digits = ascii::trim(line.substr(0, line.find(';')));
    if (digits.empty()) {
        return body_error("malformed chunk size " + quote(digits));
    }
    std::int64_t size = 0;
    for (char c : digits) {
        const int value = ascii::hex_value(c);
        if (value < 0) {
            return body_error("malformed chunk size " + quote(digits));
        }
        if (size > (std::numeric_limits<std::int64_t>::max() >> 4)) {
            return body_error("chunk size too large " + quote(digits));
        }
        size = size * 16 + value;
    }
    return size;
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

}  // namespace

void FramingFields::note_framing(std::string_view name, std::string_view raw_value) {
    const auto value = [raw_value] { return ascii::trim(raw_value); };
    // note() lets through only the lengths of framing_field_names: a new name
    // goes there and gets its case here.
    switch (name.size()) {
    case connection_name.size():
        if (ascii::equals_lower(name, connection_name)) {
            note_connection(value());
        }
        break;
    case content_length_name.size():
        if (ascii::equals_lower(name, content_length_name)) {
            content_length.add(value());
        }
        break;
    case content_encoding_name.size():
        if (ascii::equals_lower(name, content_encoding_name) && content_encoding_fields++ == 0) {
            first_encoding_gzip = is_requested_coding(value());
        }
        break;
    case transfer_encoding_name.size():
        if (ascii::equals_lower(name, transfer_encoding_name)) {
            note_transfer_encoding(value());
        }
        break;
    default:
        break;
    }
}

void FramingFields::note_connection(std::string_view value) {
    // Most responses send just one of the two.
    if (ascii::equals_lower(value, "keep-alive")) {
        connection_keep_alive = true;
        return;
    }
    if (ascii::equals_lower(value, "close")) {
        connection_close = true;
        return;
    }
    for_each_list_element(value, [this](std::string_view element) {
        connection_close = connection_close || ascii::equals_lower(element, "close");
        connection_keep_alive = connection_keep_alive || ascii::equals_lower(element, "keep-alive");
    });
}

void FramingFields::note_transfer_encoding(std::string_view value) {
    ++transfer_encoding_fields;
    // A list, whose empty elements count for nothing (RFC 9110 section 5.6.1).
    for_each_list_element(value, [this](std::string_view coding) {
        if (transfer_codings++ == 0) {
            first_coding_chunked = ascii::equals_lower(coding, "chunked");
        }
    });
}

Error SectionLimit::too_large() const {
    return Error(ErrorKind::protocol, std::string(what_) + " larger than the limit of " +
                                          std::to_string(max_response_head_bytes) + " bytes");
}

Progress HeadParser::parse(std::string_view input) {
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

void HeadParser::take_rewritten_fields(std::string_view field_lines) {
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

namespace {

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

}  // namespace

bool HeadParser::add_field(std::string_view line) {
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

HeadParser HeadParser::after_interim() noexcept {
    HeadParser parser;
    parser.after_interim_ = true;
    return parser;
}

Error HeadParser::end_of_stream() const {
    if (offered_ == 0 && after_interim_) {
        return Error(ErrorKind::protocol,
                     "server closed the connection after an interim (1xx) response and before the final response");
    }
    if (offered_ == 0) {
        return Error(ErrorKind::connection_lost, "server closed the connection before sending a response");
    }
    if (offered_ == line_start_) {
        return Error(ErrorKind::protocol, std::string(unexpected_eof_text) + " in HTTP response head");
    }
    return unexpected_eof(ErrorKind::protocol);
}

Error HeadParser::read_failed(const Error& failure) const {
    const bool lost = offered_ == 0 && !after_interim_ && failure.kind() != ErrorKind::timeout;
    return lost ? failure.with_kind(ErrorKind::connection_lost) : failure;
}

Result<BodyPlan> plan_body(const ResponseHead& head) {
    const FramingFields& framing = head.framing;
    BodyPlan plan;
    const bool before_http11 = head.version_major < 1 || (head.version_major == 1 && head.version_minor == 0);
    plan.keep_alive = !framing.connection_close && (!before_http11 || framing.connection_keep_alive);
    if (head.status == 101) {
        // The stream now speaks another protocol, which this client does not.
        plan.keep_alive = false;
    }
    if (has_no_body(head.status)) {
        return plan;
    }
    const bool has_content_length = framing.content_length.state() != ContentLength::State::absent;
    if (framing.transfer_encoding_fields > 0) {
        // Only "chunked" (in any case) on its own: a list of more codings,
        // in one field or joined from several, names some other coding too.
        if (framing.transfer_codings != 1 || !framing.first_coding_chunked) {
            return Error(ErrorKind::protocol,
                         "unsupported transfer encoding " + quote(*joined_values(head.fields, "Transfer-Encoding")));
        }
        plan.framing = Framing::chunked;
        // Both framings at once is how request smuggling starts, and an
        // HTTP/1.0 message with a transfer coding has likely passed a hop that
        // did not decode it (RFC 9112 section 6.1): either way the framing may
        // be faulty, so trust this connection for no further request.
        plan.keep_alive = plan.keep_alive && !has_content_length && !before_http11;
        return plan;
    }
    if (has_content_length) {
        if (framing.content_length.state() != ContentLength::State::valid) {
            const bool malformed = framing.content_length.state() == ContentLength::State::malformed;
            return Error(ErrorKind::protocol,
                         (malformed ? "malformed Content-Length " : "conflicting Content-Length values ") +
                             quote(joined_values(head.fields, "Content-Length").value_or("")));
        }
        plan.framing = Framing::length;
        plan.length = framing.content_length.value();
        return plan;
    }
    plan.framing = Framing::until_close;
    plan.keep_alive = false;
    return plan;
}

void ChunkedDecoder::data_taken(std::size_t count) noexcept {
    data_left_ -= static_cast<std::int64_t>(count);
    if (data_left_ == 0) {
        state_ = State::data_end;
    }
}

Progress ChunkedDecoder::parse(std::string_view input) {
    Progress progress;
    for (;;) {
        const std::string_view rest = input.substr(progress.consumed);
        std::string_view line;
        std::size_t size = 0;
        switch (state_) {
        case State::data:
        case State::ended:
            progress.complete = true;
            return progress;
        case State::data_end: {
            const LineScanner::Scan scan = lines_.next_line(rest, 1, line, size);
            if (scan == LineScanner::Scan::need_more) {
                return progress;
            }
            if (scan == LineScanner::Scan::too_long || !line.empty()) {
                progress.error = body_error("malformed chunked encoding: no line end after chunk data");
                return progress;
            }
            state_ = State::size_line;
            break;
        }
        case State::size_line: {
            const LineScanner::Scan scan = lines_.next_line(rest, max_chunk_line_bytes, line, size);
            if (scan == LineScanner::Scan::need_more) {
                return progress;
            }
            if (scan == LineScanner::Scan::too_long) {
                progress.error =
                    body_error("chunk size line longer than " + std::to_string(max_chunk_line_bytes) + " bytes");
                return progress;
            }
            Result<std::int64_t> chunk_size = parse_chunk_size(line);
            if (!chunk_size.ok()) {
                progress.error = chunk_size.error();
                return progress;
            }
            data_left_ = chunk_size.value();
            state_ = data_left_ > 0 ? State::data : State::trailers;
            break;
        }
        case State::trailers: {
            const LineScanner::Scan scan = lines_.next_section_line(rest, trailer_limit_, line, size);
            if (scan == LineScanner::Scan::need_more) {
                return progress;
            }
            if (scan == LineScanner::Scan::too_long) {
                progress.error = trailer_limit_.too_large().with_kind(ErrorKind::body);
                return progress;
            }
            if (line.empty()) {
                state_ = State::ended;
            }
            break;
        }
        }
        progress.consumed += size;
    }
}

}  // namespace http::h1
