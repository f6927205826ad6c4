// Response fields as lines in one buffer; see fields.h.
#include "http/fields.h"

#include <utility>

#include "http/ascii.h"

namespace http {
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

}  // namespace

Fields Fields::from_lines(std::string_view lines, std::size_t count) {
    Fields fields;
    fields.text_.assign(lines);
    fields.count_ = count;
    return fields;
}

void Fields::add(std::string_view name, std::string_view value) {
    text_.append(name);
    text_ += ':';
    text_.append(value);
    text_ += '\n';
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
    Fields kept;
    for (std::string_view rest = text_; !rest.empty(); rest = after_first_line(rest)) {
        if (!is_named(rest, name)) {
            kept.text_.append(rest.substr(0, rest.find('\n') + 1));
            ++kept.count_;
        }
    }
    *this = std::move(kept);
}

}  // namespace http
