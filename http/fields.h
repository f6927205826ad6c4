// The fields of a response head, held once: their lines in one buffer, found
// by offset. An HTTP/1.1 head of ten mebibytes made of tiny fields costs its
// own bytes and four more per field here, not two strings each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

class Fields {
public:
    Fields() = default;

    // The fields of an HTTP/1.1 head from its field lines, already checked:
    // each a name, ':' and a value, and each ending in LF (a CR before the LF
    // belongs to the line end). `starts` holds where each line begins in
    // `lines`, as the parser that checked them found it.
    static Fields from_lines(std::string_view lines, std::vector<std::uint32_t> starts);

    // Adds a field at the end. `name` holds no ':', and `value` no line end
    // and no blank at either end (as HTTP/2 fields, which nghttp2 checks).
    void add(std::string_view name, std::string_view value);

    std::size_t size() const noexcept { return starts_.size(); }
    bool empty() const noexcept { return starts_.empty(); }

    // The name and value (without blanks around it) of field `index`, below
    // size(). The views are valid until the fields change or are destroyed.
    std::string_view name(std::size_t index) const;
    std::string_view value(std::size_t index) const;

    // The value of the first field called `name` (in any letter case), or nullopt.
    std::optional<std::string_view> find(std::string_view name) const;

    // Drops every field called `name` (in any letter case).
    void remove(std::string_view name);

private:
    // Field `index`'s line without its line end.
    std::string_view line(std::size_t index) const;
    // The value in `line`, whose name takes up its first `name_size` bytes.
    static std::string_view value_in(std::string_view line, std::size_t name_size);
    bool is_named(std::string_view line, std::string_view name) const;

    // Every field's line back to back. Heads are at most 10 MiB, so 32-bit
    // offsets reach every byte.
    std::string text_;
    std::vector<std::uint32_t> starts_;  // where each line begins in text_
};

}  // namespace http
