// The connection's read buffer over a stream: how it grows and shrinks, and
// how body reads and a released stream take the bytes it holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/net/stream.h"
#include "tests/support/memory_stream.h"
#include "tests/support/read_to_end.h"

namespace http::net {
namespace {

using test_support::MemoryStream;
using test_support::read_to_end;

TEST(BufferedReader, GrowsWhileUnreadBytesFillItAndShrinksOnceEmpty) {
    auto stream = std::make_unique<MemoryStream>(std::vector<std::string>{std::string(10000, 'h'), "tail"});
    auto record = stream->record();
    BufferedReader reader(std::move(stream));
    for (std::size_t expected : {4096u, 4096u, 1808u}) {
        ASSERT_EQ(reader.fill().value(), expected);
    }
    EXPECT_EQ(record->read_sizes, (std::vector<std::size_t>{4096, 4096, 8192}));
    EXPECT_EQ(reader.unread(), std::string(10000, 'h'));
    reader.consume(9998);
    EXPECT_EQ(reader.unread(), "hh");
    reader.consume(2);
    // Back to its usual size: a read asks for one buffer's worth again.
    ASSERT_EQ(reader.fill().value(), 4u);
    EXPECT_EQ(record->read_sizes.back(), connection_buffer_size);
}

TEST(BufferedReader, NeverGrowsPastTheLargestHeadAndOneRead) {
    BufferedReader reader(
        std::make_unique<MemoryStream>([] { return std::string(65536, 'x'); }, MemoryStream::End::eof));
    // Nothing is consumed: the buffer fills up to its limit, where a fill reads nothing more.
    for (int fills = 0; fills < 1000 && reader.fill().value() > 0; ++fills) {
    }
    EXPECT_EQ(reader.unread().size(), max_read_buffer_size);
}

TEST(BufferedReader, ReadsBufferFirstThenStraightFromTheStream) {
    auto stream = std::make_unique<MemoryStream>(std::vector<std::string>{"line\nbuffered", std::string(8192, 'x')});
    auto record = stream->record();
    BufferedReader reader(std::move(stream));
    ASSERT_TRUE(reader.fill().ok());
    reader.consume(5);
    std::vector<char> buffer(8192);
    ASSERT_EQ(reader.read(buffer.data(), buffer.size()).value(), 8u);
    EXPECT_EQ(std::string(buffer.data(), 8), "buffered");
    ASSERT_EQ(reader.read(buffer.data(), buffer.size()).value(), 8192u);
    EXPECT_EQ(record->read_sizes.back(), 8192u);
    EXPECT_EQ(reader.read(buffer.data(), buffer.size()).value(), 0u);
}

TEST(BufferedReader, TakenStreamServesBufferedBytesFirst) {
    auto stream = std::make_unique<MemoryStream>(std::vector<std::string>{"head\nrest", "more"});
    auto record = stream->record();
    BufferedReader reader(std::move(stream));
    ASSERT_TRUE(reader.fill().ok());
    reader.consume(5);
    std::unique_ptr<Stream> taken = reader.take_stream();
    taken->set_deadline(Clock::time_point{});
    EXPECT_TRUE(record->deadline.has_value());
    EXPECT_EQ(read_to_end(*taken, 64).data, "restmore");
}

}  // namespace
}  // namespace http::net
