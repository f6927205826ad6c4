// nghttp2's memory from size classes kept by the connection; see session_memory.h.
#include "http/h2/session_memory.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace http::h2 {
namespace {

// Before each block: its class, or heap_class for a block larger than every
// class. As large as malloc's alignment, so that the block keeps it.
struct alignas(std::max_align_t) Header {
    std::size_t size_class;
};
constexpr std::size_t heap_class = SIZE_MAX;

Header* header_of(void* block) {
    return static_cast<Header*>(block) - 1;
}

}  // namespace

// Heads a chunk, as large as malloc's alignment so that the blocks after it keep it.
struct alignas(std::max_align_t) SessionMemory::Chunk {
    Chunk* previous;
};

SessionMemory::~SessionMemory() {
    // Blocks cut from chunks go with their chunks; the larger ones were allocated one by one.
    for (std::size_t size_class = 0; size_class < class_count; ++size_class) {
        if ((smallest_class << size_class) <= largest_cut_class) {
            continue;
        }
        for (FreeBlock* block = free_[size_class]; block != nullptr;) {
            FreeBlock* const next = block->next;
            std::free(header_of(block));
            block = next;
        }
    }
    while (chunks_ != nullptr) {
        Chunk* const previous = chunks_->previous;
        std::free(chunks_);
        chunks_ = previous;
    }
}

// `bytes` (a multiple of the alignment) from the current chunk, or from a new
// one when it has less room left; that rest is never used.
void* SessionMemory::cut(std::size_t bytes) {
    static_assert(sizeof(Chunk) + sizeof(Header) + largest_cut_class <= chunk_size,
                  "a chunk holds the largest block cut");
    if (static_cast<std::size_t>(chunk_end_ - chunk_next_) < bytes) {
        auto* const chunk = static_cast<Chunk*>(std::malloc(chunk_size));
        if (chunk == nullptr) {
            return nullptr;
        }
        chunk->previous = chunks_;
        chunks_ = chunk;
        chunk_next_ = reinterpret_cast<char*>(chunk + 1);
        chunk_end_ = reinterpret_cast<char*>(chunk) + chunk_size;
    }
    void* const block = chunk_next_;
    chunk_next_ += bytes;
    return block;
}

void* SessionMemory::allocate(std::size_t size) {
    if (size > largest_class) {
        auto* const header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
        if (header == nullptr) {
            return nullptr;
        }
        header->size_class = heap_class;
        return header + 1;
    }
    const std::size_t rounded = std::bit_ceil(std::max(size, smallest_class));
    const auto size_class = static_cast<std::size_t>(std::countr_zero(rounded) - std::countr_zero(smallest_class));
    if (FreeBlock* const block = free_[size_class]; block != nullptr) {
        free_[size_class] = block->next;
        return block;
    }
    const std::size_t bytes = sizeof(Header) + rounded;
    auto* const header = static_cast<Header*>(rounded <= largest_cut_class ? cut(bytes) : std::malloc(bytes));
    if (header == nullptr) {
        return nullptr;
    }
    header->size_class = size_class;
    return header + 1;
}

void SessionMemory::release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    Header* const header = header_of(block);
    if (header->size_class == heap_class) {
        std::free(header);
        return;
    }
    auto* const kept = static_cast<FreeBlock*>(block);
    kept->next = free_[header->size_class];
    free_[header->size_class] = kept;
}

void* SessionMemory::reallocate(void* block, std::size_t size) {
    if (block == nullptr) {
        return allocate(size);
    }
    const std::size_t size_class = header_of(block)->size_class;
    if (size_class != heap_class) {
        const std::size_t capacity = smallest_class << size_class;
        if (size <= capacity) {
            return block;
        }
        void* const moved = allocate(size);
        if (moved != nullptr) {
            std::memcpy(moved, block, capacity);
            release(block);
        }
        return moved;
    }
    auto* const header = static_cast<Header*>(std::realloc(header_of(block), sizeof(Header) + size));
    return header == nullptr ? nullptr : header + 1;
}

nghttp2_mem SessionMemory::make_allocator(SessionMemory* memory) noexcept {
    nghttp2_mem allocator{};
    allocator.mem_user_data = memory;
    allocator.malloc = [](std::size_t size, void* self) { return static_cast<SessionMemory*>(self)->allocate(size); };
    allocator.free = [](void* block, void* self) { static_cast<SessionMemory*>(self)->release(block); };
    allocator.calloc = [](std::size_t count, std::size_t size, void* self) -> void* {
        if (size != 0 && count > SIZE_MAX / size) {
            return nullptr;
        }
        void* const block = static_cast<SessionMemory*>(self)->allocate(count * size);
        if (block != nullptr) {
            std::memset(block, 0, count * size);
        }
        return block;
    };
    allocator.realloc = [](void* block, std::size_t size, void* self) {
        return static_cast<SessionMemory*>(self)->reallocate(block, size);
    };
    return allocator;
}

}  // namespace http::h2
