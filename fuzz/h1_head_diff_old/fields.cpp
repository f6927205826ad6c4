// Kept for h1_head_diff_fuzz.cpp alone, as the head parser was before its last rework:
// Response fields as lines in one buffer; see fields.h.
#include "fuzz/h1_head_diff_old/fields.h"

#include <cstring>
#include <string>
#include <utility>

#include "http/ascii.h"

namespace http::old_h1 {
namespace {

// The line at the front of `rest`, without its line end.
std::string_view first_line(std::string_view rest) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// `rest` from the line after its first on.
std::string_view after_first_line(std::string_view rest) {
    return rest.substr(rest.find('\n') + 1);
}

// Whether the line at the front of `rest` is a field called `name`: a ':'
// right after as many bytes as `name` has, and those bytes equal to `name` in
// any letter case. No name holds ':', and `name` holds no line end, so those
// bytes lie within the line. The ':' is looked at first: most fields fail there.
bool is_named(std::string_view rest, std::string_view name) {
    return rest.size() > name.size() && rest[name.size()] == ':' &&
           ascii::equals_ignoring_case(rest.substr(0, name.size()), name);
}

// The storage of the fields last dropped, for the next head's; one per thread,
// since one run's requests never overlap. A head larger than this leaves its
// storage to the heap, so that a huge head does not stay resident.
constexpr std::size_t max_kept_storage = std::size_t{64} * 1024;

std::string& spare_storage() noexcept {
    thread_local std::string spare;
    return spare;
}

}  // namespace

void Fields::keep_storage() noexcept {
    std::string& spare = spare_storage();
    if (text_.capacity() > spare.capacity() && text_.capacity() <= max_kept_storage) {
        spare = std::move(text_);
    }
}

Fields Fields::from_lines(std::string_view lines, std::size_t count) {
    Fields fields;
    fields.assign_lines(lines, count);
    return fields;
}

void Fields::assign_lines(std::string_view lines, std::size_t count) {
    if (text_.capacity() < lines.size()) {
        std::string& spare = spare_storage();
        if (spare.capacity() >= lines.size()) {
            text_ = std::move(spare);
        }
    }
    // Into storage whose old bytes are no longer wanted: cleared and
    // appended to, which copies without the overlap checks of assign().
    text_.clear();
    text_.append(lines);
    count_ = count;
}

void Fields::add(std::string_view name, std::string_view value) {
    if (text_.empty()) {
        // The first field of a head: into the storage the last head left.
        std::string& spare = spare_storage();
        if (spare.capacity() > text_.capacity()) {
            text_.swap(spare);
            text_.clear();
        }
    }
    // One growth for the whole line, then its bytes copied in.
    const std::size_t at = text_.size();
    text_.resize(at + name.size() + value.size() + 2);
    char* const line = text_.data() + at;
    std::memcpy(line, name.data(), name.size());
    line[name.size()] = ':';
    std::memcpy(line + name.size() + 1, value.data(), value.size());
    line[name.size() + 1 + value.size()] = '\n';
    ++count_;
}

Field Fields::Iterator::operator*() const {
    // No name holds ':', so the first one ends the name.
    const std::string_view line = first_line(rest_);
    const std::size_t colon = line.find(':');
    return Field{line.substr(0, colon), ascii::trim(line.substr(colon + 1))};
}

Fields::Iterator& Fields::Iterator::operator++() {
    rest_ = after_first_line(rest_);
    return *this;
}

std::optional<std::string_view> Fields::find(std::string_view name) const {
    for (std::string_view rest = text_; !rest.empty(); rest = after_first_line(rest)) {
        if (is_named(rest, name)) {
            return ascii::trim(first_line(rest).substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

void Fields::remove(std::string_view name) {
    // In place: the kept lines move up over the dropped ones.
    std::size_t kept = 0;
    for (std::size_t at = 0; at < text_.size();) {
        const std::size_t line_size = text_.find('\n', at) + 1 - at;
        if (is_named(std::string_view(text_).substr(at), name)) {
            --count_;
        } else {
            std::char_traits<char>::move(text_.data() + kept, text_.data() + at, line_size);
            kept += line_size;
        }
        at += line_size;
    }
    text_.resize(kept);
}

}  // namespace http::old_h1
