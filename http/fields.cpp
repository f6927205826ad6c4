// Response fields as lines in one buffer; see fields.h.
#include "http/fields.h"

#include <utility>

#include "http/ascii.h"

namespace http {

Fields Fields::from_lines(std::string_view lines, std::vector<std::uint32_t> starts) {
    Fields fields;
    fields.text_.assign(lines);
    fields.starts_ = std::move(starts);
    return fields;
}

void Fields::add(std::string_view name, std::string_view value) {
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_.append(name);
    text_ += ':';
    text_.append(value);
    text_ += '\n';
}

std::string_view Fields::line(std::size_t index) const {
    const std::size_t start = starts_[index];
    const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : text_.size();
    std::string_view line(text_.data() + start, end - start - 1);  // without the LF
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

std::string_view Fields::value_in(std::string_view line, std::size_t name_size) {
    return ascii::trim(line.substr(name_size + 1));
}

std::string_view Fields::name(std::size_t index) const {
    const std::string_view field = line(index);
    return field.substr(0, field.find(':'));
}

std::string_view Fields::value(std::size_t index) const {
    return value_in(line(index), name(index).size());
}

// No name holds ':', so a ':' right after as many bytes as `name` has ends a
// name of exactly that length.
bool Fields::is_named(std::string_view line, std::string_view name) const {
    return line.size() > name.size() && line[name.size()] == ':' &&
           ascii::equals_ignoring_case(line.substr(0, name.size()), name);
}

std::optional<std::string_view> Fields::find(std::string_view name) const {
    for (std::size_t index = 0; index < starts_.size(); ++index) {
        // The ':' first: most fields fail there, before their line end is looked for.
        const std::size_t colon = starts_[index] + name.size();
        if (colon < text_.size() && text_[colon] == ':') {
            const std::string_view field = line(index);
            if (is_named(field, name)) {
                return value_in(field, name.size());
            }
        }
    }
    return std::nullopt;
}

void Fields::remove(std::string_view name) {
    Fields kept;
    for (std::size_t index = 0; index < starts_.size(); ++index) {
        if (!is_named(line(index), name)) {
            const std::size_t start = starts_[index];
            const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : text_.size();
            kept.starts_.push_back(static_cast<std::uint32_t>(kept.text_.size()));
            kept.text_.append(text_, start, end - start);
        }
    }
    *this = std::move(kept);
}

}  // namespace http
