// Byte streams: the one interface that TCP sockets, TLS sessions and proxy
// tunnels share, so each layer can be stacked on any other (TLS inside a
// CONNECT tunnel inside TLS to a proxy). BufferedReader adds the connection's
// read buffer on top of a stream.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/error.h"
#include "http/response_limits.h"
#include "platform/clock.h"

namespace http {

// The clock and deadline of every bounded wait, in every layer.
using platform::Clock;
using platform::Deadline;

}  // namespace http

namespace http::net {

class Stream {
public:
    virtual ~Stream() = default;

    // Blocks until at least one byte is available and copies up to `size` bytes.
    // Returns 0 at the orderly end of the stream.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;

    // Writes all `size` bytes or fails.
    virtual Error write(const char* data, std::size_t size) = 0;

    // Applies to every later read and write until changed; passing nullopt
    // removes the limit. Layered streams pass it down to the stream they wrap.
    virtual void set_deadline(Deadline deadline) = 0;

    // True when a read would return at once: bytes are waiting, or the peer has
    // ended or broken the stream. An idle connection for which this holds has
    // received something it did not ask for, and must not carry another request.
    virtual bool readable_now() const = 0;
};

// Size of a connection's read and write buffers.
inline constexpr std::size_t connection_buffer_size = 4096;

// The most a read buffer grows to: the largest response head, plus one read.
inline constexpr std::size_t max_read_buffer_size = max_response_head_bytes + connection_buffer_size;

// A connection's read buffer over a stream, for the parsers of heads and
// framing: they look at the unread bytes, drop what they consumed, and ask for
// more, which comes in one read of the stream. Body reads with an empty buffer
// go straight to the stream, so bodies are not copied through the buffer.
class BufferedReader {
public:
    explicit BufferedReader(std::unique_ptr<Stream> stream);
    BufferedReader(BufferedReader&&) noexcept = default;
    BufferedReader& operator=(BufferedReader&&) noexcept = default;
    // Leaves a buffer of the usual size to the next reader.
    ~BufferedReader();

    // Bytes read from the stream but not yet consumed.
    std::string_view unread() const noexcept { return {data_.get() + begin_, end_ - begin_}; }
    std::size_t buffered() const noexcept { return end_ - begin_; }

    // Drops the first `count` unread bytes.
    void consume(std::size_t count) {
        begin_ += count;
        if (begin_ >= end_) {
            start_empty();
        }
    }

    // Reads once from the stream into the room after the unread bytes. These
    // move to the front first, and when they fill the buffer it doubles, up to
    // max_read_buffer_size: the parser looking at them refuses a head before
    // it leaves that much unread. Returns the bytes read, 0 at the end of the
    // stream.
    Result<std::size_t> fill();

    // Reads up to `size` bytes: from the buffer while it holds any, else
    // straight from the stream. Returns 0 at the end of the stream.
    Result<std::size_t> read(char* buffer, std::size_t size) {
        if (buffered() == 0 && size > 0) {
            return stream_->read(buffer, size);
        }
        return read_buffered(buffer, size);
    }

    // read() for bytes nobody keeps: those in the buffer are dropped there,
    // uncopied; with none there, `scratch` takes what the stream gives.
    Result<std::size_t> skip(char* scratch, std::size_t size) {
        if (buffered() == 0 && size > 0) {
            return stream_->read(scratch, size);
        }
        const std::size_t count = std::min(size, buffered());
        consume(count);
        return count;
    }

    Stream& stream() noexcept { return *stream_; }
    const Stream& stream() const noexcept { return *stream_; }

    // Gives up the stream, with any unread bytes put in front of it.
    std::unique_ptr<Stream> take_stream();

private:
    // All is consumed: the next bytes go to the front of a buffer of the usual size.
    void start_empty() {
        begin_ = 0;
        end_ = 0;
        if (capacity_ > connection_buffer_size) {
            shrink_to_usual();
        }
    }
    // A large head is gone: the buffer goes back to its usual size.
    void shrink_to_usual();
    std::size_t read_buffered(char* buffer, std::size_t size);

    std::unique_ptr<Stream> stream_;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = connection_buffer_size;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace http::net
