// Response fields as lines in one buffer; see fields.h.
#include "http/fields.h"

#include <algorithm>
#include <cstring>
#include <memory>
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

// The storage of the fields last dropped, for the next head's; one per thread,
// since one run's requests never overlap. A head larger than this leaves its
// storage to the heap, so that a huge head does not stay resident.
constexpr std::size_t max_kept_storage = std::size_t{64} * 1024;

// Plain, so that taking the storage needs no check that the thread's copy
// was set up; free_spare_at_thread_end() gives it back when the thread ends.
struct SpareStorage {
    char* bytes = nullptr;  // owned, new[]-allocated
    std::size_t capacity = 0;
};

// The library is built position-independent but linked only into programs,
// whose thread-local variables sit at a fixed offset from the thread pointer:
// said here, so that reaching the spare calls nothing.
#if defined(__ELF__)
[[gnu::tls_model("initial-exec")]]
#endif
constinit thread_local SpareStorage spare;

struct SpareRelease {
    SpareRelease() = default;
    SpareRelease(const SpareRelease&) = delete;
    SpareRelease& operator=(const SpareRelease&) = delete;
    ~SpareRelease() { delete[] std::exchange(spare.bytes, nullptr); }
};

// Called whenever the spare is given storage, so that a thread's spare is
// freed when the thread ends.
void free_spare_at_thread_end() noexcept {
    thread_local const SpareRelease release;
}

}  // namespace

Fields::Fields(const Fields& other) : size_(other.size_), count_(other.count_) {
    if (other.size_ != 0) {
        storage_ = std::make_unique_for_overwrite<char[]>(other.size_);
        capacity_ = other.size_;
        std::memcpy(storage_.get(), other.storage_.get(), other.size_);
    }
}

Fields& Fields::operator=(const Fields& other) {
    if (this != &other) {
        if (capacity_ < other.size_) {
            Fields copy(other);
            *this = std::move(copy);
        } else {
            if (other.size_ != 0) {
                std::memcpy(storage_.get(), other.storage_.get(), other.size_);
            }
            size_ = other.size_;
            count_ = other.count_;
        }
    }
    return *this;
}

void Fields::keep_storage() noexcept {
    if (capacity_ > spare.capacity && capacity_ <= max_kept_storage) {
        char* const replaced = std::exchange(spare.bytes, storage_.release());
        spare.capacity = std::exchange(capacity_, 0);
        delete[] replaced;
        free_spare_at_thread_end();
    }
}

inline void Fields::take_spare() noexcept {
    storage_.reset(std::exchange(spare.bytes, nullptr));
    capacity_ = std::exchange(spare.capacity, 0);
}

void Fields::grow(std::size_t size) {
    if (storage_ || spare.capacity < size) [[unlikely]] {
        grow_from_spare_or_heap(size);
        return;
    }
    // The common case, the first lines of a head's fields: the storage the
    // last head left serves.
    take_spare();
}

void Fields::grow_from_spare_or_heap(std::size_t size) {
    if (size_ == 0 && spare.capacity >= size) {
        // Nothing to keep: the storage the last head left serves instead.
        take_spare();
        return;
    }
    // Grown by doubling at least, so that a head built field by field costs
    // few copies.
    const std::size_t capacity = std::max(size, 2 * capacity_);
    std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) {
        std::memcpy(grown.get(), storage_.get(), size_);
    }
    storage_ = std::move(grown);
    capacity_ = capacity;
}

Fields Fields::from_lines(std::string_view lines, std::size_t count) {
    Fields fields;
    fields.assign_lines(lines, count);
    return fields;
}

void Fields::add(std::string_view name, std::string_view value) {
    // One growth for the whole line, then its bytes copied in.
    const std::size_t at = size_;
    const std::size_t line_size = name.size() + value.size() + 2;
    reserve(at + line_size);
    char* const line = storage_.get() + at;
    std::memcpy(line, name.data(), name.size());
    line[name.size()] = ':';
    std::memcpy(line + name.size() + 1, value.data(), value.size());
    line[name.size() + 1 + value.size()] = '\n';
    size_ = at + line_size;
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
    for (std::string_view rest = text(); !rest.empty(); rest = after_first_line(rest)) {
        if (is_named(rest, name)) {
            return ascii::trim(first_line(rest).substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

void Fields::remove(std::string_view name) {
    // In place: the kept lines move up over the dropped ones.
    const std::string_view lines = text();
    std::size_t kept = 0;
    for (std::size_t at = 0; at < size_;) {
        const std::size_t line_size = lines.find('\n', at) + 1 - at;
        if (is_named(lines.substr(at), name)) {
            --count_;
        } else {
            std::memmove(storage_.get() + kept, storage_.get() + at, line_size);
            kept += line_size;
        }
        at += line_size;
    }
    size_ = kept;
}

}  // namespace http
