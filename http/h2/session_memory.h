// The memory an HTTP/2 session allocates (nghttp2's streams, frames, header
// tables and buffers), kept by the connection: a block nghttp2 frees goes to
// a free list of its size class, and the next allocation of that class takes
// it. Small blocks are cut from chunks of the heap, many to a chunk, so that
// the header table filling over a connection's first requests costs a heap
// allocation now and then rather than two per field; after those requests a
// request allocates nothing from the heap.
#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstddef>

namespace http::h2 {

class SessionMemory {
public:
    SessionMemory() = default;
    SessionMemory(const SessionMemory&) = delete;
    SessionMemory& operator=(const SessionMemory&) = delete;
    // Frees every kept block; the session must be deleted first.
    ~SessionMemory();

    // The allocator to hand nghttp2 (nghttp2_session_client_new3), valid while this lives.
    nghttp2_mem* allocator() noexcept { return &allocator_; }

    void* allocate(std::size_t size);
    void release(void* block) noexcept;
    void* reallocate(void* block, std::size_t size);

private:
    // Classes of 32 bytes to 64 KiB, each twice the one before; a larger block
    // goes to the heap and back.
    static constexpr std::size_t class_count = 12;
    static constexpr std::size_t smallest_class = 32;
    static constexpr std::size_t largest_class = smallest_class << (class_count - 1);
    // Blocks of the classes up to this one are cut from chunks; larger ones
    // (frame and table buffers, a few per connection) come from the heap one by one.
    static constexpr std::size_t largest_cut_class = 1024;
    static constexpr std::size_t chunk_size = std::size_t{16} * 1024;

    struct FreeBlock {
        FreeBlock* next;
    };
    struct Chunk;

    void* cut(std::size_t bytes);

    std::array<FreeBlock*, class_count> free_{};
    // The chunk blocks are cut from, the last one made; each links to the one before.
    Chunk* chunks_ = nullptr;
    char* chunk_next_ = nullptr;  // its room not yet cut
    char* chunk_end_ = nullptr;
    nghttp2_mem allocator_ = make_allocator(this);

    static nghttp2_mem make_allocator(SessionMemory* memory) noexcept;
};

}  // namespace http::h2
