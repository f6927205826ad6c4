// HTTP/1.1 response heads, body plans and chunked framing over the caller's
// bytes; see h1_parser.h. Lines end in LF, a CR before it belonging to the end.
#include "http/h1_parser.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "http/ascii.h"
#include "http/error_text.h"

namespace http::h1 {
namespace {

// Parses response heads and chunked framing piece by piece, remembering between calls how far a
// line was searched. HeadParser takes lines from SectionLines, which rests on scan_line, checks
// each, and at the empty line hands out a ResponseHead of views into the caller's bytes. plan_body
// then walks those fields through FieldCursor to choose the body's framing and whether the
// connection can be kept. For a chunked body, ChunkedDecoder consumes just the framing: the caller
// takes the chunk data itself and reports it through data_taken before parsing on.
enum class LineScan { line, need_more, too_long };

// Looks for the line at the front of `input`, whose first `searched` bytes hold
// no LF (so that a line arriving in many pieces is searched once). More than
// `limit` bytes before the LF, a CR counted, make it too long, even unfinished.
LineScan scan_line(std::string_view input, std::size_t& searched, std::size_t limit, std::string_view& text,
                   std::size_t& size) {
    // `input` has to start at the same line as in the last call, since `searched` is an offset
    // into it. After 10 bytes without LF, the next search starts at offset 10.
    const std::size_t newline = input.find('\n', searched);
    if (newline == std::string_view::npos) {
        searched = input.size();
        // Exactly `limit` bytes without LF is not yet too long, as the LF may come next.
        return input.size() > limit ? LineScan::too_long : LineScan::need_more;
    }
    // The line's end is found, so the search for the next line starts at its own front.
    searched = 0;
    if (newline > limit) {
        return LineScan::too_long;
    }
    text = input.substr(0, newline);
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    // `size` covers the line end that `text` leaves out: "ab\r\n" gives the text "ab" and size 4.
    size = newline + 1;
    return LineScan::line;
}

Progress failed(Error error) {
    return Progress{0, false, std::move(error)};
}

// Splits at the first two spaces: "HTTP/1.1 404 Not Found" gives version 1.1, status 404 and
// reason "Not Found". Without a second space `head.reason` is left as it was. The reason is a view
// into `line`, set before the status is checked, so `head` is usable only on success.
Error parse_status_line(std::string_view line, ResponseHead& head) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return Error(ErrorKind::protocol, "malformed HTTP response " + quote(line));
    }
    const std::string_view version = line.substr(0, space);
    // The size test comes first and keeps the indexing of `version` in range.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !ascii::is_digit(version[5]) || version[6] != '.' ||
        !ascii::is_digit(version[7])) {
        return Error(ErrorKind::protocol, "malformed HTTP version " + quote(version));
    }
    std::string_view status = line.substr(space + 1);
    if (const std::size_t reason_start = status.find(' '); reason_start != std::string_view::npos) {
        head.reason = status.substr(reason_start + 1);
        status = status.substr(0, reason_start);
    }
    // With a leading zero refused, the status lies between 100 and 999.
    if (status.size() != 3 || !ascii::all_digits(status) || status[0] == '0') {
        return Error(ErrorKind::protocol, "malformed HTTP status code " + quote(status));
    }
    head.version_major = version[5] - '0';
    head.version_minor = version[7] - '0';
    head.status = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    return {};
}

// A field line is a name without blanks, a colon and a value. Folded lines
// (starting with a blank) are refused through the name rule.
Error check_field_line(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return Error(ErrorKind::protocol, "malformed HTTP header line " + quote(line));
    }
    const std::string_view name = line.substr(0, colon);
    // The blank may stand anywhere in the name, so "Server : x" is refused as well as a folded
    // line.
    if (name.empty() || name.find_first_of(ascii::blanks) != std::string_view::npos) {
        return Error(ErrorKind::protocol, "malformed HTTP header name " + quote(name));
    }
    return {};
}

// Calls `visit` with each trimmed, non-empty element of the comma lists in every
// field called `name`, until it returns true; tells whether it did.
template <class Visit>
bool any_list_element(const ResponseHead& head, std::string_view name, Visit visit) {
    FieldCursor fields = head.fields();
    while (const std::optional<Field> field = fields.next()) {
        if (!ascii::equals_ignoring_case(field->name, name)) {
            continue;
        }
        std::string_view rest = field->value;
        // Without a comma, substr takes the rest whole and the loop ends. "a, ,b" visits "a" and
        // "b" and skips the blank element.
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view element = ascii::trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (!element.empty() && visit(element)) {
                return true;
            }
        }
    }
    return false;
}

bool has_token(const ResponseHead& head, std::string_view name, std::string_view token) {
    return any_list_element(head, name,
                            [token](std::string_view element) { return ascii::equals_ignoring_case(element, token); });
}

// The values of every field called `name`, joined as one comma list, for error
// texts; nullopt when there is none.
std::optional<std::string> joined_values(const ResponseHead& head, std::string_view name) {
    std::optional<std::string> joined;
    FieldCursor fields = head.fields();
    while (const std::optional<Field> field = fields.next()) {
        if (!ascii::equals_ignoring_case(field->name, name)) {
            continue;
        }
        if (joined) {
            joined->append(", ").append(field->value);
        } else {
            joined.emplace(field->value);
        }
    }
    return joined;
}

// The fields called `name`: how many there are, and the first of them.
struct Named {
    std::size_t count = 0;
    std::optional<Field> first;
};

// Counts on past the first match because plan_body has to tell a single Transfer-Encoding field
// from several.
Named find_fields(const ResponseHead& head, std::string_view name) {
    Named named;
    FieldCursor fields = head.fields();
    while (const std::optional<Field> field = fields.next()) {
        if (!ascii::equals_ignoring_case(field->name, name)) {
            continue;
        }
        if (named.count++ == 0) {
            named.first = field;
        }
    }
    return named;
}

// Content-Length fields as one comma list: equal decimal values (a repeated
// field) are accepted as that value. Every element is read from the fields
// themselves; the joined list is written out only for an error text.
Result<std::int64_t> parse_content_length(const ResponseHead& head) {
    // -1 stands for no value read yet; parsed values are zero or more, so it can't be mistaken for
    // one. It is also the result when no such field exists, which plan_body rules out before
    // calling.
    std::int64_t length = -1;
    bool malformed = false;
    bool conflicting = false;
    bool trailing_comma = false;
    FieldCursor fields = head.fields();
    while (const std::optional<Field> field = fields.next()) {
        if (!ascii::equals_ignoring_case(field->name, "Content-Length")) {
            continue;
        }
        // "5," followed by a second field "5" is malformed, while a lone "5," is accepted as 5,
        // because no element is read after its comma.
        if (trailing_comma) {
            malformed = true;
            break;
        }
        std::string_view rest = field->value;
        // The body runs at least once, so that an empty value is seen as an empty element and
        // refused.
        do {
            const std::size_t comma = rest.find(',');
            const std::string_view element = ascii::trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            std::int64_t value = 0;
            malformed = element.empty();
            for (char c : element) {
                // Tests for overflow before multiplying. The largest value is 9223372036854775807:
                // after 922337203685477580 a digit 7 still passes, and an 8 is refused. A byte
                // that is no digit is caught first.
                malformed = !ascii::is_digit(c) || value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10;
                if (malformed) {
                    break;
                }
                value = value * 10 + (c - '0');
            }
            // Compares numbers, not text: "5, 05" is accepted as 5, and "5, 6" conflicts.
            conflicting = !malformed && length != -1 && length != value;
            if (malformed || conflicting) {
                break;
            }
            length = value;
        } while (!rest.empty());
        if (malformed || conflicting) {
            break;
        }
        // The next field's value joins the list after ", ": a comma ending
        // this one leaves an empty element between them.
        trailing_comma = field->value.ends_with(',');
    }
    if (!malformed && !conflicting) {
        return length;
    }
    const std::string list = joined_values(head, "Content-Length").value_or("");
    return Error(ErrorKind::protocol,
                 (malformed ? "malformed Content-Length " : "conflicting Content-Length values ") + quote(list));
}

// Statuses whose response ends with its head, whatever length fields it carries.
bool has_no_body(int status) {
    return (status >= 100 && status <= 199) || status == 204 || status == 304;
}

Error body_error(std::string text) {
    return Error(ErrorKind::body, std::move(text));
}

Result<std::int64_t> parse_chunk_size(std::string_view line) {
    // Anything from the first semicolon on is ignored: "1a;name=x" is read as "1a", a size of 26.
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
        // A size up to the maximum shifted right by 4 can take one more hex digit: times 16 plus
        // 15 it gives at most the maximum itself. Testing the value rather than counting digits
        // lets leading zeros through.
        if (size > (std::numeric_limits<std::int64_t>::max() >> 4)) {
            return body_error("chunk size too large " + quote(digits));
        }
        size = size * 16 + value;
    }
    return size;
}

}  // namespace

// Walks lines that HeadParser has already checked, so each ends in LF and holds a colon. The name
// and value returned are views into the head's bytes, not copies.
std::optional<Field> FieldCursor::next() {
    if (rest_.empty()) {
        return std::nullopt;
    }
    const std::size_t newline = rest_.find('\n');
    std::string_view line = rest_.substr(0, newline);
    rest_.remove_prefix(std::min(rest_.size(), newline + 1));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::size_t colon = line.find(':');
    return Field{line.substr(0, colon), ascii::trim(line.substr(colon + 1))};
}

SectionLines::Scan SectionLines::next(std::string_view input, std::string_view& text, std::size_t& size) {
    // Has to come before the subtraction below, where a zero would wrap around to a huge limit.
    if (remaining_ == 0) {
        return Scan::too_large;
    }
    // The limit counts bytes before the LF, so one byte of what remains is set aside for the LF
    // itself.
    switch (scan_line(input, searched_, remaining_ - 1, text, size)) {
    case LineScan::need_more:
        return Scan::need_more;
    case LineScan::too_long:
        return Scan::too_large;
    case LineScan::line:
        break;
    }
    // Charges two bytes for the line end even when it was a bare LF. With 10 bytes left, 9 bytes
    // of text and an LF fit but cost 11; the minimum stops the count at zero instead of wrapping.
    remaining_ -= std::min(remaining_, text.size() + 2);
    return Scan::line;
}

Error SectionLines::too_large() const {
    return Error(ErrorKind::protocol,
                 std::string(what_) + " larger than the limit of " + std::to_string(max_head_bytes) + " bytes");
}

// Until the head is complete nothing is consumed, so each call has to pass the head again from its
// first byte, with whatever has arrived since. Lines already parsed are skipped through
// `line_start_`.
Progress HeadParser::parse(std::string_view input) {
    // Kept for end_of_stream and read_failed, which need to know whether the server sent anything.
    offered_ = input.size();
    for (;;) {
        std::string_view line;
        std::size_t size = 0;
        switch (lines_.next(input.substr(line_start_), line, size)) {
        case SectionLines::Scan::need_more:
            return {};
        case SectionLines::Scan::too_large:
            return failed(lines_.too_large());
        case SectionLines::Scan::line:
            break;
        }
        // At the empty line this is where the fields end, which keeps that line out of
        // `field_lines`.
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
            // Makes both views anew over this call's input. The reason's old pointer may be stale
            // by now, but its length still holds.
            head_.reason = input.substr(reason_start_, head_.reason.size());
            head_.field_lines = input.substr(fields_start_, start - fields_start_);
            head_.size = line_start_;
            return Progress{line_start_, true, {}};
        }
        if (Error error = check_field_line(line); !error.ok()) {
            return failed(std::move(error));
        }
        ++head_.field_count;
    }
}

// Tells three endings apart by the last parse call: no byte at all, an end right after a whole
// line, and an end inside a line. "HTTP/1.1 200 OK\r\n" and then a close is the second, with both
// counts at 17.
Error HeadParser::end_of_stream() const {
    if (offered_ == 0) {
        return Error(ErrorKind::connection_lost, "server closed the connection before sending a response");
    }
    if (offered_ == line_start_) {
        return Error(ErrorKind::protocol, "unexpected EOF in HTTP response head");
    }
    return Error(ErrorKind::protocol, "unexpected EOF");
}

// Before the first byte a read error counts as a lost connection, just as an early close does, and
// keeps its text. Callers such as connect_tunnel go by that kind. Later errors pass unchanged.
Error HeadParser::read_failed(const Error& failure) const {
    return offered_ == 0 ? Error(ErrorKind::connection_lost, failure.text()) : failure;
}

Result<BodyPlan> plan_body(const ResponseHead& head) {
    BodyPlan plan;
    const bool before_http11 = head.version_major < 1 || (head.version_major == 1 && head.version_minor == 0);
    // "close" wins over "keep-alive" when both are present. Without either, HTTP/1.1 keeps the
    // connection and HTTP/1.0 doesn't.
    plan.keep_alive =
        !has_token(head, "Connection", "close") && (!before_http11 || has_token(head, "Connection", "keep-alive"));
    if (head.status == 101) {
        // The stream now speaks another protocol, which this client does not.
        plan.keep_alive = false;
    }
    // Has to come before the length fields are looked at: a 304 may carry a Content-Length, yet no
    // body follows it.
    if (has_no_body(head.status)) {
        return plan;
    }
    // Beside Transfer-Encoding only the field's presence matters; its value is parsed just when it
    // decides the framing.
    const bool has_content_length = find_fields(head, "Content-Length").count > 0;
    if (const Named coding = find_fields(head, "Transfer-Encoding"); coding.count > 0) {
        // Only a single field whose value is "chunked" (in any case): several
        // fields join into a list, which names some other coding too.
        if (coding.count > 1 || !ascii::equals_ignoring_case(coding.first->value, "chunked")) {
            return Error(ErrorKind::protocol,
                         "unsupported transfer encoding " + quote(*joined_values(head, "Transfer-Encoding")));
        }
        plan.framing = Framing::chunked;
        // Both framings at once is how request smuggling starts: trust this
        // connection for no further request.
        plan.keep_alive = plan.keep_alive && !has_content_length;
        return plan;
    }
    if (has_content_length) {
        Result<std::int64_t> length = parse_content_length(head);
        if (!length.ok()) {
            return length.error();
        }
        plan.framing = Framing::length;
        plan.length = length.value();
        return plan;
    }
    // Only the close marks the end of this body, so no further response can follow on the
    // connection.
    plan.framing = Framing::until_close;
    plan.keep_alive = false;
    return plan;
}

// `count` must not exceed what is left of the chunk. At zero the line end that follows the data is
// due, so the next parse starts there.
void ChunkedDecoder::data_taken(std::size_t count) noexcept {
    data_left_ -= static_cast<std::int64_t>(count);
    if (data_left_ == 0) {
        state_ = State::data_end;
    }
}

// Runs through framing until chunk data begins or the body ends, and reports both as complete. For
// "5\r\nhello\r\n0\r\n\r\n" the first call consumes 3 bytes; after data_taken(5) the second
// consumes the remaining 7 and reaches the end. Called again before the data is taken, it consumes
// nothing.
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
            // The limit of 1 leaves room for a CR alone, so two bytes without an LF fail at once.
            // The test for an empty line catches "x\n", which is within the limit.
            const LineScan scan = scan_line(rest, searched_, 1, line, size);
            if (scan == LineScan::need_more) {
                return progress;
            }
            if (scan == LineScan::too_long || !line.empty()) {
                progress.error = body_error("malformed chunked encoding: no line end after chunk data");
                return progress;
            }
            state_ = State::size_line;
            break;
        }
        case State::size_line: {
            const LineScan scan = scan_line(rest, searched_, max_chunk_line_bytes, line, size);
            if (scan == LineScan::need_more) {
                return progress;
            }
            if (scan == LineScan::too_long) {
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
            // A chunk of size zero is the last one and has no data, so the trailers follow
            // directly.
            state_ = data_left_ > 0 ? State::data : State::trailers;
            break;
        }
        case State::trailers: {
            const SectionLines::Scan scan = trailers_.next(rest, line, size);
            if (scan == SectionLines::Scan::need_more) {
                return progress;
            }
            if (scan == SectionLines::Scan::too_large) {
                progress.error = body_error(trailers_.too_large().text());
                return progress;
            }
            // Trailer lines are neither checked nor kept, only counted against the section's size
            // limit; the empty line ends the body.
            if (line.empty()) {
                state_ = State::ended;
            }
            break;
        }
        }
        // Reached only after a whole line. When more input is needed, `consumed` stops at the
        // front of the unfinished line, so the next call has to begin there, where `searched_`
        // counts from.
        progress.consumed += size;
    }
}

}  // namespace http::h1
