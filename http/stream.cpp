// The connection's read buffer: line reading for response heads and chunk
// headers, plain reads that bypass the buffer when it is empty and the caller
// asks for at least a buffer's worth, and hand-over of the stream with what is
// still buffered.
#include "http/stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace http {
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

}  // namespace

BufferedReader::BufferedReader(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

// Refills the empty buffer with one read of the stream; at the end of the
// stream the buffer stays empty.
Error BufferedReader::fill() {
    begin_ = 0;
    end_ = 0;
    Result<std::size_t> count = stream_->read(buffer_, sizeof buffer_);
    if (!count.ok()) {
        return count.error();
    }
    end_ = count.value();
    return {};
}

// On failure `line` keeps what was read of the line: empty when the stream ended
// or failed before its first byte, longer than `limit` when the limit was the cause.
Error BufferedReader::read_line(std::string& line, std::size_t limit) {
    line.clear();
    for (;;) {
        const char* start = buffer_ + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', buffered()));
        const std::size_t taken = newline != nullptr ? static_cast<std::size_t>(newline - start) : buffered();
        line.append(start, taken);
        begin_ += taken;
        if (line.size() > limit) {
            return Error(ErrorKind::protocol, "line longer than " + std::to_string(limit) + " bytes");
        }
        if (newline != nullptr) {
            ++begin_;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return {};
        }
        Error error = fill();
        if (!error.ok()) {
            return error;
        }
        if (buffered() == 0) {
            return line.empty() ? Error(ErrorKind::connection_lost, "EOF")
                                : Error(ErrorKind::protocol, "unexpected EOF");
        }
    }
}

Result<std::size_t> BufferedReader::read(char* buffer, std::size_t size) {
    if (size == 0) {
        return std::size_t{0};
    }
    if (buffered() == 0) {
        if (size >= sizeof buffer_) {
            return stream_->read(buffer, size);
        }
        Error error = fill();
        if (!error.ok()) {
            return error;
        }
    }
    const std::size_t count = std::min(size, buffered());
    std::memcpy(buffer, buffer_ + begin_, count);
    begin_ += count;
    return count;
}

std::unique_ptr<Stream> BufferedReader::release() {
    if (buffered() == 0) {
        return std::move(stream_);
    }
    std::string rest(buffer_ + begin_, buffered());
    begin_ = 0;
    end_ = 0;
    return std::make_unique<PrefixedStream>(std::move(rest), std::move(stream_));
}

}  // namespace http
