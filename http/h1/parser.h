// HTTP/1.1 response parsing over bytes the caller holds, free of I/O: the
// head (status line, and fields checked in one pass that gathers the facts
// that frame the body, a block of bytes at a time, then copied once into
// their own buffer), the body plan read from those facts, and the framing of
// chunked bodies, their lines found by one LineScanner. Each parser reports
// what it consumed, that it needs more, or an error.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "http/error.h"
#include "http/fields.h"
#include "http/response_limits.h"
#include "http/response_values.h"

namespace http::h1 {

// The longest chunk-size line (size and extensions) accepted, in bytes.
inline constexpr std::size_t max_chunk_line_bytes = std::size_t{16} * 1024;

// A parser's answer to the bytes it was offered: complete, failed, or (neither)
// in need of more bytes. What `consumed` counts is stated by each parser.
struct Progress {
    std::size_t consumed = 0;
    bool complete = false;
    Error error;

    bool failed() const noexcept { return !error.ok(); }
};

// The names of the fields that frame the body (and its encoding), in lower
// case. No two are of one length, so that a name's length alone picks the one
// it may be (FramingFields::note_framing switches on it).
inline constexpr std::string_view connection_name = "connection";
inline constexpr std::string_view content_length_name = "content-length";
inline constexpr std::string_view content_encoding_name = "content-encoding";
inline constexpr std::string_view transfer_encoding_name = "transfer-encoding";
inline constexpr std::string_view framing_field_names[] = {connection_name, content_length_name, content_encoding_name,
                                                           transfer_encoding_name};

// Bit n set when a framing field's name is n bytes long.
inline constexpr std::uint32_t framing_name_lengths = [] {
    std::uint32_t lengths = 0;
    for (const std::string_view name : framing_field_names) {
        lengths |= std::uint32_t{1} << name.size();
    }
    return lengths;
}();
static_assert(static_cast<std::size_t>(std::popcount(framing_name_lengths)) == std::size(framing_field_names),
              "one name per length");

// What the fields that frame the body (and its encoding) say, gathered as each
// field is checked, so that planning the body reads no field again.
struct FramingFields {
    ContentLength content_length;
    std::size_t transfer_encoding_fields = 0;
    std::size_t transfer_codings = 0;    // the elements of every Transfer-Encoding list, empty ones skipped
    bool first_coding_chunked = false;   // the first of them is "chunked"
    bool connection_close = false;       // a Connection field lists "close"
    bool connection_keep_alive = false;  // a Connection field lists "keep-alive"
    std::size_t content_encoding_fields = 0;
    bool first_encoding_gzip = false;  // the first Content-Encoding field is "gzip"

    // Takes in one field; `raw_value` may have blanks around it.
    void note(std::string_view name, std::string_view raw_value) {
        if (may_frame(name.size())) {
            note_framing(name, raw_value);
        }
    }
    // note() for a plain field line (byte_scan::plain_field_line) at `line`,
    // its colon `colon` bytes on and its end `text` bytes on. Defined in
    // parser.cpp, inlined in the head parser's loop.
    [[gnu::always_inline]] inline void note_line(const char* line, std::size_t colon, std::size_t text);

private:
    // Told apart by length first: most fields are none of these. Names 32
    // bytes longer than one of them pass too, and fail the test of the name
    // that follows (which spares every other field a range test).
    static bool may_frame(std::size_t name_size) { return ((framing_name_lengths >> (name_size % 32)) & 1U) != 0; }
    void note_framing(std::string_view name, std::string_view raw_value);
    // note_line for the common framing lines, their value after one SP:
    // a Content-Length of one digit, "Connection: keep-alive". False for any
    // other line, which note_line then takes in as every other.
    [[gnu::always_inline]] inline bool note_common_framing(std::string_view name, std::string_view raw_value);
    // note_framing for a value without blanks around it.
    [[gnu::always_inline]] inline void note_framing_value(std::string_view name, std::string_view value);
    // A Connection value that is not just "keep-alive" or "close".
    void note_connection_list(std::string_view value);
    void note_transfer_encoding(std::string_view value);
};

// A parsed response head. `reason` points into the parsed buffer and stays
// valid while the buffer keeps the head's bytes where they are; the fields
// are the head's own.
struct ResponseHead {
    int version_major = 1;
    int version_minor = 1;
    int status = 0;
    std::string_view reason;
    Fields fields;          // in order, values without surrounding blanks
    FramingFields framing;  // gathered from the same fields
    std::size_t size = 0;   // bytes of the head, status line to empty line
};

// The bytes a head or a trailer section may take up: max_response_head_bytes,
// counted down as their lines are found (the head's by HeadParser, a
// trailer's by LineScanner). Each line counts as ending in
// CR LF, so a section with bare LF endings may be refused a byte per line
// early, never late.
class SectionLimit {
public:
    explicit SectionLimit(std::string_view what) : what_(what) {}

    // "WHAT larger than the limit of N bytes".
    Error too_large() const;

private:
    friend class LineScanner;
    friend class HeadParser;

    std::string_view what_;
    std::size_t remaining_ = max_response_head_bytes;
};

// Finds the line at the front of a buffer that grows between calls, for the
// lines of a chunked body: chunk-size lines, the line end after chunk data,
// and trailers. A line ends in LF, a CR before it
// belonging to the end; its bytes are searched once, however many pieces it
// arrives in.
class LineScanner {
public:
    enum class Scan { line, need_more, too_long };

    // Looks for the line at the front of `input`, which starts at the same
    // place until a line is returned. More than `limit` bytes before the LF, a
    // CR counted, make it too long, even unfinished. On Scan::line, `text` is
    // the line without its end and `size` the bytes it takes up with it.
    // (Defined here, so that the decoder's loop inlines it.)
    Scan next_line(std::string_view input, std::size_t limit, std::string_view& text, std::size_t& size) {
        const std::size_t newline = input.find('\n', searched_);
        if (newline == std::string_view::npos) {
            searched_ = input.size();
            return input.size() > limit ? Scan::too_long : Scan::need_more;
        }
        searched_ = 0;
        if (newline > limit) {
            return Scan::too_long;
        }
        text = input.substr(0, newline);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        size = newline + 1;
        return Scan::line;
    }

    // next_line for a line of a head or a trailer section, which counts against
    // `section`: too long when the section would pass its limit.
    Scan next_section_line(std::string_view input, SectionLimit& section, std::string_view& text, std::size_t& size) {
        if (section.remaining_ == 0) {
            return Scan::too_long;
        }
        const Scan scan = next_line(input, section.remaining_ - 1, text, size);
        if (scan == Scan::line) {
            section.remaining_ -= std::min(section.remaining_, text.size() + 2);
        }
        return scan;
    }

private:
    std::size_t searched_ = 0;  // bytes of the current line known to hold no LF
};

// Reads one response head from the front of a buffer that grows between calls.
// A field line continued on lines that start with a blank (obsolete line
// folding) counts as one line, the line ends and leading blanks joined into a
// space; the size limit counts the bytes as received. A control byte other
// than HTAB in a field value (a bare CR, NUL, DEL, ...) is read as a space,
// by framing and every reader of the fields alike. Each line is checked in
// one pass over its bytes, a block at a time (byte_scan.h), that finds its
// colon, its end and any control byte in its value.
class HeadParser {
public:
    HeadParser() = default;
    // A parser for the head that follows an interim (1xx) response, which
    // tells the server had the request: the stream ending now is not a
    // connection lost before any response.
    static HeadParser after_interim() noexcept;

    // `input` holds the head from its first byte on, and at least what the
    // previous call was given. Complete: `consumed` is the head's size, and
    // head() describes it (its reason a view into this `input`). Not called
    // again once complete or failed.
    Progress parse(std::string_view input);

    // parse()'s answer without a Progress, so that it comes back in a
    // register: on failed, take_error() tells why; on complete, head().size
    // bytes were consumed.
    enum class Advance { need_more, complete, failed };
    Advance advance(std::string_view input);
    Error take_error() noexcept { return std::move(error_); }

    const ResponseHead& head() const noexcept { return head_; }
    // The complete head, for the caller to move out of the parser (as a
    // reference, so that a caller taking only some of it moves only that).
    ResponseHead&& take_head() noexcept { return std::move(head_); }

    // The error when the stream ends after the bytes last offered: kind
    // connection_lost when not one byte of the response arrived (an interim
    // response is bytes of it).
    Error end_of_stream() const;

    // The error when reading the stream failed after the bytes last offered:
    // `failure` itself, of kind connection_lost when not one byte of the
    // response arrived (a deadline that passed stays a timeout).
    Error read_failed(const Error& failure) const;

private:
    // What the bytes of the current line seen so far make of it.
    enum class LineShape {
        name,                // a name so far, no colon yet
        value,               // a name, its colon, and value bytes that are all allowed
        field,               // a whole field line
        field_with_control,  // a field whose value holds a control byte: to be rewritten
        other,               // the status line, or a line that is no field: read to its LF
    };

    // advance() from the first line that is not a plain field line (or not
    // whole yet) on, line by line.
    Advance parse_lines(std::string_view input);
    // Keeps `error` for take_error().
    Advance fail(Error error) noexcept {
        error_ = std::move(error);
        return Advance::failed;
    }
    // Reads the plain field lines from the current line on
    // (read_plain_fields): the LF of the empty line right after them, when
    // it ends the head within the limit, else null.
    const char* end_after_plain_fields(const char* begin, const char* end);
    // Completes the head at the empty line whose LF is `newline`, once its
    // size is known to be within the limit. The state of the lines is left
    // as it was: nothing reads it once the head is whole.
    void end_of_head(std::string_view input, const char* newline);
    // Takes in the status line when it is the common one ("HTTP/d.d ddd",
    // SP and a reason without control bytes, whole in [begin, end)), read at
    // fixed offsets; any other is left to be read step by step.
    void read_status_line_quickly(const char* begin, const char* end);
    // Takes in the plain field lines (byte_scan::plain_field_line) from the
    // current line on, each in one pass, as parse() would take them in.
    void read_plain_fields(const char* begin, const char* end);
    // read_plain_fields's loop; NearLimit: a line may pass the size limit,
    // which is then asked of each.
    template <bool NearLimit>
    void read_plain_lines(const char* begin, const char* end);
    // Reads on through the current line, from where the last call stopped
    // (its bytes are each looked at once, however many pieces they come in),
    // checking it as it goes: its LF, or null when `end` comes first.
    const char* scan_line(const char* begin, const char* end);
    // Sets the head's fields from its field lines with every continuation
    // line joined to the line before it and every control byte of a value
    // replaced by a space, and gathers the framing facts again.
    void take_rewritten_fields(std::string_view field_lines);

    SectionLimit limit_{"HTTP response head"};
    std::size_t scanned_ = 0;  // where the current line's scan goes on
    LineShape shape_ = LineShape::name;
    std::size_t colon_ = 0;  // of the current field line, once shape_ is past name
    bool after_interim_ = false;
    bool status_parsed_ = false;
    std::size_t offered_ = 0;     // bytes offered by the last call
    std::size_t line_start_ = 0;  // where the next line begins
    // The reason's place, made a view once the head is whole.
    std::size_t reason_start_ = 0;
    std::size_t reason_size_ = 0;
    std::size_t fields_start_ = 0;
    std::size_t field_count_ = 0;
    // A field line was continued on the next line, or a value holds a control
    // byte: the fields are rewritten once the head is whole.
    bool rewrite_fields_ = false;
    ResponseHead head_;
    Error error_;  // why the head failed, for take_error()
};

// How the body of a response is delimited.
enum class Framing { none, length, chunked, until_close };

struct BodyPlan {
    Framing framing = Framing::none;
    std::int64_t length = 0;  // for Framing::length
    bool keep_alive = true;   // the connection may carry another request after the body
};

// The framing of the body of the final response `head`, and whether the
// connection stays open after it.
Result<BodyPlan> plan_body(const ResponseHead& head);

// The framing of a chunked body: chunk-size lines, the line end after each
// chunk's data, and the trailer section (kept within max_response_head_bytes,
// then dropped). The data does not pass through the decoder: while
// data_left() is not 0 the caller moves it itself and reports it with
// data_taken().
class ChunkedDecoder {
public:
    // Parses framing from the front of `input` up to the next chunk's data or
    // the body's end, either of which makes it complete. `consumed` counts the
    // framing bytes taken, also when more are needed; the caller drops them.
    Progress parse(std::string_view input);

    std::int64_t data_left() const noexcept { return data_left_; }
    void data_taken(std::size_t count) noexcept;
    bool ended() const noexcept { return state_ == State::ended; }

private:
    enum class State { size_line, data, data_end, trailers, ended };

    State state_ = State::size_line;
    std::int64_t data_left_ = 0;
    LineScanner lines_;
    SectionLimit trailer_limit_{"chunked body trailer"};
};

}  // namespace http::h1
