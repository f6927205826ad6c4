// The memory an HTTP/2 session allocates from: what nghttp2 asks of an
// allocator (contents kept through realloc, calloc zeroed, large blocks), a
// freed block serving the next allocation of its size, and blocks cut from
// shared chunks that never overlap.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "http/h2/session_memory.h"

namespace http::h2 {
namespace {

TEST(SessionMemory, BehavesAsAnAllocatorThroughNghttp2sInterface) {
    SessionMemory memory;
    nghttp2_mem& mem = *memory.allocator();
    for (const std::size_t size : {std::size_t{1}, std::size_t{32}, std::size_t{33}, std::size_t{4000},
                                   std::size_t{65536}, std::size_t{65537}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        auto* const block = static_cast<unsigned char*>(mem.malloc(size, mem.mem_user_data));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
        for (std::size_t i = 0; i < size; ++i) {
            block[i] = static_cast<unsigned char>(i * 7);
        }
        // Grown past its class, and past every class: the bytes move along.
        auto* const grown = static_cast<unsigned char*>(mem.realloc(block, size * 3 + 100, mem.mem_user_data));
        ASSERT_NE(grown, nullptr);
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
        }
        mem.free(grown, mem.mem_user_data);

        auto* const zeroed = static_cast<unsigned char*>(mem.calloc(size, 3, mem.mem_user_data));
        ASSERT_NE(zeroed, nullptr);
        for (std::size_t i = 0; i < size * 3; ++i) {
            ASSERT_EQ(zeroed[i], 0) << i;
        }
        mem.free(zeroed, mem.mem_user_data);
    }
    mem.free(nullptr, mem.mem_user_data);
    EXPECT_EQ(mem.calloc(SIZE_MAX / 2, 3, mem.mem_user_data), nullptr);
}

TEST(SessionMemory, AFreedBlockServesTheNextAllocationOfItsSize) {
    SessionMemory memory;
    void* const first = memory.allocate(300);
    void* const second = memory.allocate(300);
    memory.release(first);
    void* const again = memory.allocate(260);
    EXPECT_EQ(again, first);
    memory.release(second);
    // A block of another class does not take it.
    void* const small = memory.allocate(40);
    EXPECT_NE(small, second);
    memory.release(again);
    memory.release(small);
}

TEST(SessionMemory, BlocksAliveAtOnceNeverOverlap) {
    // Enough blocks of every size that is cut from chunks, and of some that
    // are not, to fill several chunks, with a chunk's rest left over now and then.
    SessionMemory memory;
    struct Block {
        unsigned char* bytes;
        std::size_t size;
    };
    std::vector<Block> blocks;
    for (std::size_t round = 0; round < 40; ++round) {
        for (const std::size_t size : {std::size_t{1}, std::size_t{40}, std::size_t{100}, std::size_t{500},
                                       std::size_t{1000}, std::size_t{1024}, std::size_t{1025}, std::size_t{3000}}) {
            auto* const bytes = static_cast<unsigned char*>(memory.allocate(size));
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % alignof(std::max_align_t), 0u);
            std::memset(bytes, static_cast<int>(blocks.size() % 251), size);
            blocks.push_back({bytes, size});
        }
        // Every other block of the round goes back, and is taken again by the next round.
        for (std::size_t i = blocks.size() - 8; i < blocks.size(); i += 2) {
            memory.release(blocks[i].bytes);
            blocks[i].bytes = nullptr;
        }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].bytes == nullptr) {
            continue;
        }
        for (std::size_t at = 0; at < blocks[i].size; ++at) {
            ASSERT_EQ(blocks[i].bytes[at], i % 251) << "block " << i << ", byte " << at;
        }
        memory.release(blocks[i].bytes);
    }
}

}  // namespace
}  // namespace http::h2
