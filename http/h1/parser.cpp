// HTTP/1.1 response heads, body plans and chunked framing over the caller's
// bytes; see parser.h. Lines end in LF, a CR before it belonging to the end.
#include "http/h1/parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "http/ascii.h"
#include "http/content_coding.h"
#include "http/error_text.h"
#include "http/h1/byte_scan.h"

namespace http::h1 {
namespace {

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
// byte other than HTAB, byte_scan::stops_value but for the LF, which never
// reaches a value as it ends the line. A bare CR, NUL and the rest are each
// read as a space (RFC 9112 section 2.2), so that no reader of the fields,
// framing first, sees them.
bool is_value_control_byte(char c) {
    return byte_scan::stops_value(static_cast<unsigned char>(c));
}

// The LF of an empty line (CR LF, or LF) at `line`, or null.
const char* empty_line_end(const char* line, const char* end) {
    if (end - line >= 2 && std::memcmp(line, "\r\n", 2) == 0) {
        return line + 1;
    }
    if (line < end && *line == '\n') {
        return line;
    }
    return nullptr;
}

// Whether the 13 bytes at `line` are "HTTP/d.d ddd " with a status code
// from 100 on, checked as two little-endian words: "HTTP/" in the first, and
// the 8 bytes from the version's major digit on in the second.
bool is_common_status_start(const char* line) {
    using Word = byte_scan::WordBlock;
    constexpr std::uint64_t http_slash = 0x2f50545448;  // "HTTP/"
    // Of the second word: the bytes that must be digits, and those that
    // must be '.', SP, SP (bytes 1, 3 and 7).
    constexpr std::uint64_t digit_bytes = 0x00ffffff00ff00ff;
    constexpr std::uint64_t fixed_bytes = 0xff000000ff00ff00;
    constexpr std::uint64_t fixed_and_digit_highs = fixed_bytes | (digit_bytes & 0xf0f0f0f0f0f0f0f0);
    constexpr std::uint64_t expected = 0x2030303020302e30;
    const std::uint64_t first = Word::load(line) & 0xffffffffff;
    const std::uint64_t second = Word::load(line + 5);
    // A byte from '0' to '9' is 0x3N with N + 6 still below 0x10; a byte
    // that fails there fails the whole test, whatever its carry does.
    constexpr std::uint64_t sixes = digit_bytes & 0x0606060606060606;
    constexpr std::uint64_t digit_highs = digit_bytes & 0x3030303030303030;
    return first == http_slash && (second & fixed_and_digit_highs) == expected &&
           ((second + sixes) & (digit_bytes & 0xf0f0f0f0f0f0f0f0)) == digit_highs && line[9] != '0';
}

// Where the reason of a status line that is_common_status_start begins.
constexpr std::size_t common_reason_at = 13;

// The size of the status line at `begin` that is_common_status_start, in
// [begin, end): its line end (LF or CR LF) included, and `text_size` set to
// its size without it; 0 when its reason holds a control byte, or the line
// does not end within `end` and far enough below the size limit.
[[gnu::always_inline]] inline std::size_t common_status_line_size(const char* begin, const char* end,
                                                                  std::size_t& text_size) {
    constexpr std::size_t reason_at = common_reason_at;
    constexpr std::string_view most_common_end = "OK\r\n";
    if (static_cast<std::size_t>(end - begin) >= reason_at + most_common_end.size() &&
        std::memcmp(begin + reason_at, most_common_end.data(), most_common_end.size()) == 0) {
        // The reason most lines have, known in one compare.
        text_size = reason_at + 2;
        return text_size + 2;
    }
    // A short reason ends within the block that holds the status start,
    // far below the size limit.
    using Block = byte_scan::Block;
    typename Block::Mask stops = 0;
    if constexpr (Block::width > reason_at) {
        if (static_cast<std::size_t>(end - begin) >= Block::width) {
            stops = Block::drop_first(Block::value_stops(Block::load(begin)), reason_at);
        }
    }
    if (stops != 0) {
        text_size = reason_at + Block::first(stops);
    } else {
        text_size = static_cast<std::size_t>(byte_scan::value_stop(begin, begin + reason_at, end) - begin);
        // Nothing of the head is counted yet: the whole limit is left, and
        // the line with its CR LF stays below it. (A longer one, which a
        // bare LF may yet keep within the limit, is left to be read step by step.)
        if (text_size + 1 >= max_response_head_bytes) {
            return 0;
        }
    }
    const char* const stop = begin + text_size;
    if (end - stop >= 2 && std::memcmp(stop, "\r\n", 2) == 0) {
        return text_size + 2;
    }
    if (stop == end || *stop != '\n') {
        return 0;
    }
    return text_size + 1;
}

// A field's value without the blanks around it. Most servers send one SP
// before a value and none after it, which is tried first.
std::string_view field_value(std::string_view raw_value) {
    if (raw_value.size() >= 2 && raw_value[0] == ' ' && !ascii::is_blank(raw_value[1]) &&
        !ascii::is_blank(raw_value.back())) {
        return raw_value.substr(1);
    }
    return ascii::trim(raw_value);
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

inline void FramingFields::note_line(const char* line, std::size_t colon, std::size_t text) {
    // The value's bounds are worked out only for the few lines that may frame the body.
    if (!may_frame(colon)) {
        return;
    }
    const std::string_view name(line, colon);
    const std::string_view raw_value(line + colon + 1, text - colon - 1);
    if (note_common_framing(name, raw_value)) {
        return;
    }
    // A plain line holds no HTAB: SP is the only blank, and most values have
    // one before them and none after.
    const bool one_space_before =
        raw_value.size() >= 2 && raw_value[0] == ' ' && raw_value[1] != ' ' && raw_value.back() != ' ';
    note_framing_value(name, one_space_before ? raw_value.substr(1) : ascii::trim(raw_value));
}

inline bool FramingFields::note_common_framing(std::string_view name, std::string_view raw_value) {
    // Each form is told by its size and its first byte, SP, with no other
    // blank that trimming would take off.
    if (raw_value.empty() || raw_value[0] != ' ') {
        return false;
    }
    if (name.size() == content_length_name.size()) {
        // One digit.
        if (raw_value.size() != 2 || !ascii::is_digit(raw_value[1]) ||
            !ascii::equals_lower(name, content_length_name)) {
            return false;
        }
        content_length.add(raw_value.substr(1, 1));
        return true;
    }
    if (name.size() == connection_name.size()) {
        const std::string_view options = raw_value.substr(1);
        if (options.size() == std::string_view("keep-alive").size()) {
            if (!ascii::equals_lower(options, "keep-alive") || !ascii::equals_lower(name, connection_name)) {
                return false;
            }
            connection_keep_alive = true;
            return true;
        }
    }
    return false;
}

void FramingFields::note_framing(std::string_view name, std::string_view raw_value) {
    // Trimmed here, though the name may yet be none of them: note() lets
    // through few other names.
    note_framing_value(name, field_value(raw_value));
}

void FramingFields::note_framing_value(std::string_view name, std::string_view value) {
    // note() lets through the lengths of framing_field_names (and a few
    // others, which no case takes): a new name goes there and gets its case
    // here.
    switch (name.size()) {
    case connection_name.size():
        if (ascii::equals_lower(name, connection_name)) {
            // Most responses send just one of the two.
            if (ascii::equals_lower(value, "keep-alive")) {
                connection_keep_alive = true;
            } else if (ascii::equals_lower(value, "close")) {
                connection_close = true;
            } else {
                note_connection_list(value);
            }
        }
        break;
    case content_length_name.size():
        if (ascii::equals_lower(name, content_length_name)) {
            content_length.add(value);
        }
        break;
    case content_encoding_name.size():
        if (ascii::equals_lower(name, content_encoding_name) && content_encoding_fields++ == 0) {
            first_encoding_gzip = is_requested_coding(value);
        }
        break;
    case transfer_encoding_name.size():
        if (ascii::equals_lower(name, transfer_encoding_name)) {
            note_transfer_encoding(value);
        }
        break;
    default:
        break;
    }
}

void FramingFields::note_connection_list(std::string_view value) {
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

[[gnu::always_inline]] inline void HeadParser::read_status_line_quickly(const char* begin, const char* end) {
    if (end - begin <= static_cast<std::ptrdiff_t>(common_reason_at) || !is_common_status_start(begin)) {
        return;
    }
    std::size_t text_size = 0;
    const std::size_t line_size = common_status_line_size(begin, end, text_size);
    if (line_size == 0) {
        return;
    }
    limit_.remaining_ = max_response_head_bytes - (text_size + 2);
    head_.version_major = begin[5] - '0';
    head_.version_minor = begin[7] - '0';
    head_.status = (begin[9] - '0') * 100 + (begin[10] - '0') * 10 + (begin[11] - '0');
    // Its view is made once the head is whole (end_of_head).
    reason_start_ = common_reason_at;
    reason_size_ = text_size - common_reason_at;
    status_parsed_ = true;
    shape_ = LineShape::name;
    line_start_ = line_size;
    scanned_ = line_size;
    fields_start_ = line_size;
}

[[gnu::always_inline]] inline void HeadParser::end_of_head(std::string_view input, const char* newline) {
    head_.size = static_cast<std::size_t>(newline - input.data()) + 1;
    // Both lie before the empty line, within `input`.
    head_.reason = std::string_view(input.data() + reason_start_, reason_size_);
    // Copied once the head is whole, so that a head refused for its
    // size never held more than the read buffer.
    const std::string_view field_lines(input.data() + fields_start_, line_start_ - fields_start_);
    if (rewrite_fields_) {
        take_rewritten_fields(field_lines);
    } else {
        head_.fields.assign_lines(field_lines, field_count_);
    }
}

[[gnu::always_inline]] inline const char* HeadParser::end_after_plain_fields(const char* begin, const char* end) {
    read_plain_fields(begin, end);
    const char* const line = begin + line_start_;
    const char* const newline = empty_line_end(line, end);
    if (newline != nullptr && static_cast<std::size_t>(newline - line) < limit_.remaining_) {
        return newline;
    }
    return nullptr;
}

Progress HeadParser::parse(std::string_view input) {
    Progress progress;
    switch (advance(input)) {
    case Advance::need_more:
        break;
    case Advance::complete:
        progress.consumed = head_.size;
        progress.complete = true;
        break;
    case Advance::failed:
        progress.error = take_error();
        break;
    }
    return progress;
}

HeadParser::Advance HeadParser::advance(std::string_view input) {
    offered_ = input.size();
    const char* const begin = input.data();
    const char* const end = begin + input.size();
    // Nothing of the head read yet: the common status line first.
    if (!status_parsed_ && scanned_ == 0) {
        read_status_line_quickly(begin, end);
    }
    // The common head: plain field lines right after it, then the empty line.
    const char* const newline =
        status_parsed_ && scanned_ == line_start_ ? end_after_plain_fields(begin, end) : nullptr;
    if (newline == nullptr) {
        return parse_lines(input);
    }
    end_of_head(input, newline);
    return Advance::complete;
}

// The limit is applied as LineScanner::next_section_line applies it to the
// lines of a trailer section.
HeadParser::Advance HeadParser::parse_lines(std::string_view input) {
    const char* const begin = input.data();
    const char* const end = begin + input.size();
    // parse() has read the plain fields from the current line on.
    for (bool plain_fields_read = true;; plain_fields_read = false) {
        if (!plain_fields_read && status_parsed_ && scanned_ == line_start_) {
            if (const char* const newline = end_after_plain_fields(begin, end)) {
                end_of_head(input, newline);
                return Advance::complete;
            }
        }
        if (limit_.remaining_ == 0) {
            return fail(limit_.too_large());
        }
        const std::size_t line_limit = limit_.remaining_ - 1;
        const char* const line_begin = begin + line_start_;
        // The empty line that ends the head at once; any other line scanned.
        const char* newline = status_parsed_ && scanned_ == line_start_ ? empty_line_end(line_begin, end) : nullptr;
        if (newline == nullptr) {
            newline = scan_line(begin, end);
        }
        if (newline == nullptr) {
            if (static_cast<std::size_t>(end - line_begin) > line_limit) {
                return fail(limit_.too_large());
            }
            return Advance::need_more;
        }
        const LineShape shape = shape_;
        const char* const colon = begin + colon_;
        if (static_cast<std::size_t>(newline - line_begin) > line_limit) {
            return fail(limit_.too_large());
        }
        std::string_view line(line_begin, static_cast<std::size_t>(newline - line_begin));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (status_parsed_ && line.empty()) {
            end_of_head(input, newline);
            return Advance::complete;
        }
        limit_.remaining_ -= std::min(limit_.remaining_, line.size() + 2);
        const std::size_t start = line_start_;
        line_start_ = static_cast<std::size_t>(newline - begin) + 1;
        scanned_ = line_start_;
        shape_ = LineShape::name;
        if (!status_parsed_) {
            status_parsed_ = true;
            if (Error error = parse_status_line(line, head_); !error.ok()) {
                return fail(std::move(error));
            }
            // The buffer may move before the head is complete: keep offsets, not views.
            reason_start_ = head_.reason.empty() ? start : static_cast<std::size_t>(head_.reason.data() - begin);
            reason_size_ = head_.reason.size();
            fields_start_ = line_start_;
            continue;
        }
        switch (shape) {
        case LineShape::field: {
            const auto name_size = static_cast<std::size_t>(colon - line_begin);
            head_.framing.note(line.substr(0, name_size), line.substr(name_size + 1));
            ++field_count_;
            continue;
        }
        case LineShape::field_with_control:
            // Framing is gathered again from the rewritten value.
            rewrite_fields_ = true;
            ++field_count_;
            continue;
        case LineShape::name:
        case LineShape::value:  // never at a line's end: scan_line makes it a field
        case LineShape::other:
            break;
        }
        // Looked at only once a line fails as a field: unfolding costs
        // nothing to heads that have no folded line.
        if (field_count_ == 0 || !is_continuation(line)) {
            return fail(malformed_field(line));
        }
        rewrite_fields_ = true;
    }
}

[[gnu::always_inline]] inline void HeadParser::read_plain_fields(const char* begin, const char* end) {
    // A plain field line takes up at least 3 bytes (a name byte, the colon,
    // LF) and counts at most one byte more than it takes up (a bare LF counts
    // as CR LF), so the lines in the bytes left count at most a third more
    // than those: when twice the bytes left are short of the limit, none of
    // their lines can pass it, and the loop need not ask.
    const std::size_t bytes_left = static_cast<std::size_t>(end - begin) - line_start_;
    if (2 * bytes_left < limit_.remaining_) {
        read_plain_lines<false>(begin, end);
    } else {
        read_plain_lines<true>(begin, end);
    }
}

template <bool NearLimit>
void HeadParser::read_plain_lines(const char* begin, const char* end) {
    // Kept in locals while the lines go by, stored once at the end.
    const char* line = begin + line_start_;
    // The limit left, asked of each line when NearLimit; else the lines
    // are counted against it once they are read.
    std::size_t remaining = NearLimit ? limit_.remaining_ : 0;
    std::size_t field_count = field_count_;
    std::size_t counted = 0;  // what the lines count against the limit, each ending in CR LF
    // Takes in the line read, if it was one (`size` not 0); false ends the
    // loop. Inlined in both loops, which GCC would otherwise not do once the
    // common framing lines are read in it.
    const auto take = [&](std::size_t size, std::size_t colon, std::size_t text) __attribute__((always_inline)) {
        if (size == 0) {
            return false;
        }
        if (NearLimit) {
            if (size - 1 >= remaining) {
                // Refused by parse() as too long.
                return false;
            }
            remaining -= std::min(remaining, text + 2);
        } else {
            counted += text + 2;
        }
        head_.framing.note_line(line, colon, text);
        ++field_count;
        line += size;
        return true;
    };
    // The lines far enough from the end to be read quickly, then the rest.
    const char* const quick_end = byte_scan::quick_lines_end(begin, end);
    bool more = true;
    while (more && line < quick_end) {
        std::size_t colon = 0;
        std::size_t text = 0;
        const std::size_t size = byte_scan::plain_field_line_quickly(line, end, colon, text);
        more = take(size, colon, text);
    }
    while (more) {
        std::size_t colon = 0;
        std::size_t text = 0;
        const std::size_t size = byte_scan::plain_field_line_carefully(line, end, colon, text);
        more = take(size, colon, text);
    }
    line_start_ = static_cast<std::size_t>(line - begin);
    scanned_ = line_start_;
    if (NearLimit) {
        limit_.remaining_ = remaining;
    } else {
        limit_.remaining_ -= counted;
    }
    field_count_ = field_count;
}

const char* HeadParser::scan_line(const char* begin, const char* end) {
    const char* const line_begin = begin + line_start_;
    const char* at = begin + scanned_;
    // Where the next call goes on when this one runs out of bytes at `from`.
    const auto need_more = [this, begin](const char* from) -> const char* {
        scanned_ = static_cast<std::size_t>(from - begin);
        return nullptr;
    };
    if (!status_parsed_) {
        shape_ = LineShape::other;
    }
    for (;;) {
        switch (shape_) {
        case LineShape::name: {
            const char* const stop = byte_scan::name_end(begin, at, end);
            if (stop == end) {
                return need_more(end);
            }
            if (*stop == '\n') {
                // No colon: the head's end, or a line that is no field.
                return stop;
            }
            if (*stop == ':' && stop != line_begin) {
                colon_ = static_cast<std::size_t>(stop - begin);
                shape_ = LineShape::value;
            } else {
                shape_ = LineShape::other;
            }
            at = stop + 1;
            break;
        }
        case LineShape::value: {
            const char* const stop = byte_scan::value_stop(begin, at, end);
            if (stop == end) {
                return need_more(end);
            }
            if (*stop == '\n') {
                shape_ = LineShape::field;
                return stop;
            }
            if (*stop == '\r') {
                // A CR right before the LF belongs to the line's end.
                if (stop + 1 == end) {
                    return need_more(stop);
                }
                if (stop[1] == '\n') {
                    shape_ = LineShape::field;
                    return stop + 1;
                }
            }
            shape_ = LineShape::field_with_control;
            at = stop + 1;
            break;
        }
        case LineShape::field:
        case LineShape::field_with_control:
        case LineShape::other: {
            const void* const newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
            if (newline == nullptr) {
                return need_more(end);
            }
            return static_cast<const char*>(newline);
        }
        }
    }
}

// Kept out of parse(), whose common path a string of its own would cost a
// stack guard.
[[gnu::noinline]] void HeadParser::take_rewritten_fields(std::string_view field_lines) {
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
    head_.fields.assign_lines(rewritten, field_count_);
    // A framing field may have been folded or rewritten: its facts are gathered again from the whole values.
    head_.framing = FramingFields{};
    for (const Field field : head_.fields) {
        head_.framing.note(field.name, field.value);
    }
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
