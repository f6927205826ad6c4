// The fields of a response head, held once: their lines back to back in one
// buffer, each ending in LF. An HTTP/1.1 head of ten mebibytes made of tiny
// fields costs its own bytes here, not two strings per field.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace http {

struct Field {
    std::string_view name;
    std::string_view value;  // without blanks around it
};

class Fields {
public:
    Fields() = default;
    Fields(const Fields& other);
    // Moves, inline since every head is handed on by one.
    Fields(Fields&& other) noexcept
        : storage_(std::move(other.storage_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          count_(std::exchange(other.count_, 0)) {}
    Fields& operator=(const Fields& other);
    Fields& operator=(Fields&& other) noexcept {
        if (this != &other) {
            if (storage_) {
                keep_storage();
            }
            storage_ = std::move(other.storage_);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    // Keeps the storage of a head's fields for the next head. Moved-from
    // fields have none to keep.
    ~Fields() {
        if (storage_) {
            keep_storage();
        }
    }

    // The fields of an HTTP/1.1 head from its `count` field lines, already
    // checked: each a name, ':' and a value, and each ending in LF (a CR before
    // the LF belongs to the line end). Copied into the storage that the last
    // head's fields left, when it is large enough.
    static Fields from_lines(std::string_view lines, std::size_t count);
    // from_lines into these fields, in place: their old lines are dropped.
    // Inline, since every head's fields are set by it.
    void assign_lines(std::string_view lines, std::size_t count) {
        if (lines.size() > capacity_) {
            size_ = 0;  // the old lines are not wanted: nothing to copy
            grow(lines.size());
        }
        if (!lines.empty()) {
            std::memcpy(storage_.get(), lines.data(), lines.size());
        }
        size_ = lines.size();
        count_ = count;
    }

    // Adds a field at the end. `name` holds no ':', and `value` no line end
    // and no blank at either end (as HTTP/2 fields, which nghttp2 checks).
    void add(std::string_view name, std::string_view value);

    std::size_t size() const noexcept { return count_; }

    // The fields in order. The views are valid until the fields change or are destroyed.
    class Iterator {
    public:
        Field operator*() const;
        Iterator& operator++();
        bool operator==(const Iterator& other) const noexcept { return rest_.data() == other.rest_.data(); }

    private:
        friend class Fields;
        explicit Iterator(std::string_view rest) : rest_(rest) {}
        std::string_view line() const;

        std::string_view rest_;  // this field's line and every line after it
    };
    Iterator begin() const { return Iterator(text()); }
    Iterator end() const { return Iterator(text().substr(size_)); }

    // The value of the first field called `name` (in any letter case), or
    // nullopt. `name` holds no ':' and no line end.
    std::optional<std::string_view> find(std::string_view name) const;

    // Drops every field called `name` (in any letter case).
    void remove(std::string_view name);

private:
    std::string_view text() const noexcept { return {storage_.get(), size_}; }
    // Room for at least `size` bytes, the first size_ of them kept.
    void reserve(std::size_t size) {
        if (size > capacity_) {
            grow(size);
        }
    }
    // reserve()'s growth: into the storage the last fields dropped when these
    // have none, else grow_from_spare_or_heap.
    void grow(std::size_t size);
    void grow_from_spare_or_heap(std::size_t size);
    // Takes the storage the last fields dropped (the spare) in place of these' own.
    void take_spare() noexcept;
    void keep_storage() noexcept;

    // Every field's line, in order: the first size_ bytes of storage_, which
    // holds capacity_. A plain buffer, since its bytes are only ever copied
    // in whole lines and its growth is rare.
    std::unique_ptr<char[]> storage_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
};

}  // namespace http
