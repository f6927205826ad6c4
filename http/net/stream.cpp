// The connection's read buffer: reads that fill it for the parsers, reads that
// bypass it when it is empty, and hand-over of the stream with what is still
// unread.
#include "http/net/stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace http::net {
namespace {

// The bytes a BufferedReader had read ahead, served before its stream.
class PrefixedStream : public Stream {
public:
    PrefixedStream(std::string prefix, std::unique_ptr<Stream> inner)
        : prefix_(std::move(prefix)), inner_(std::move(inner)) {}

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (served_ == prefix_.size()) {
            return inner_->read(buffer, size);
        }
        const std::size_t count = std::min(size, prefix_.size() - served_);
        std::memcpy(buffer, prefix_.data() + served_, count);
        served_ += count;
        return count;
    }

    Error write(const char* data, std::size_t size) override { return inner_->write(data, size); }

    void set_deadline(Deadline deadline) override { inner_->set_deadline(deadline); }

    bool readable_now() const override { return served_ < prefix_.size() || inner_->readable_now(); }

private:
    std::string prefix_;
    std::size_t served_ = 0;
    std::unique_ptr<Stream> inner_;
};

// The buffer of the usual size that a reader left, for the next reader: a
// new connection per GET allocates no buffer (recycled.h).
std::unique_ptr<char[]>& spare_buffer() noexcept {
    thread_local std::unique_ptr<char[]> spare;
    return spare;
}

std::unique_ptr<char[]> usual_buffer() {
    std::unique_ptr<char[]>& spare = spare_buffer();
    return spare ? std::move(spare) : std::make_unique_for_overwrite<char[]>(connection_buffer_size);
}

}  // namespace

BufferedReader::BufferedReader(std::unique_ptr<Stream> stream) : stream_(std::move(stream)), data_(usual_buffer()) {}

BufferedReader::~BufferedReader() {
    std::unique_ptr<char[]>& spare = spare_buffer();
    if (data_ && capacity_ == connection_buffer_size && !spare) {
        spare = std::move(data_);
    }
}

void BufferedReader::shrink_to_usual() {
    data_ = usual_buffer();
    capacity_ = connection_buffer_size;
}

Result<std::size_t> BufferedReader::fill() {
    if (begin_ > 0) {
        std::memmove(data_.get(), data_.get() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_ && capacity_ < max_read_buffer_size) {
        const std::size_t larger_size = std::min(2 * capacity_, max_read_buffer_size);
        auto larger = std::make_unique_for_overwrite<char[]>(larger_size);
        std::memcpy(larger.get(), data_.get(), end_);
        data_ = std::move(larger);
        capacity_ = larger_size;
    }
    Result<std::size_t> count = stream_->read(data_.get() + end_, capacity_ - end_);
    if (count.ok()) {
        end_ += count.value();
    }
    return count;
}

std::size_t BufferedReader::read_buffered(char* buffer, std::size_t size) {
    const std::size_t count = std::min(size, buffered());
    std::memcpy(buffer, data_.get() + begin_, count);
    consume(count);
    return count;
}

std::unique_ptr<Stream> BufferedReader::take_stream() {
    if (buffered() == 0) {
        return std::move(stream_);
    }
    std::string rest(unread());
    consume(buffered());
    return std::make_unique<PrefixedStream>(std::move(rest), std::move(stream_));
}

}  // namespace http::net
