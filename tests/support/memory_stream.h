// A scripted in-memory Stream for tests: reads serve the given chunks in order
// (one read never crosses a chunk boundary), then end cleanly or with a reset;
// writes are recorded. The record outlives the stream, which tests usually hand
// over to the code under test.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/net/stream.h"

namespace http::test_support {

struct MemoryStreamRecord {
    std::string written;
    std::vector<std::size_t> read_sizes;  // the size asked for by each read
    std::size_t bytes_read = 0;           // served by all reads together
    Deadline deadline;
    bool fail_writes = false;  // writes fail as on a broken connection
};

class MemoryStream : public net::Stream {
public:
    enum class End { eof, reset };

    // Serves the chunks one after another.
    explicit MemoryStream(std::vector<std::string> chunks, End end = End::eof)
        : MemoryStream(
              [chunks = std::move(chunks), next = std::size_t{0}]() mutable {
                  return next < chunks.size() ? std::move(chunks[next++]) : std::string();
              },
              end) {}

    // Serves what `next_chunk` returns until it returns an empty string; lets a
    // test stream large input without holding it.
    MemoryStream(std::function<std::string()> next_chunk, End end)
        : next_chunk_(std::move(next_chunk)), end_(end), record_(std::make_shared<MemoryStreamRecord>()) {}

    std::shared_ptr<MemoryStreamRecord> record() const { return record_; }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        record_->read_sizes.push_back(size);
        if (served_ == current_.size()) {
            current_ = next_chunk_();
            served_ = 0;
            if (current_.empty()) {
                if (end_ == End::reset) {
                    return Error(ErrorKind::network, "read: connection reset by peer");
                }
                return std::size_t{0};
            }
        }
        const std::size_t count = std::min(size, current_.size() - served_);
        std::memcpy(buffer, current_.data() + served_, count);
        served_ += count;
        record_->bytes_read += count;
        return count;
    }

    Error write(const char* data, std::size_t size) override {
        if (record_->fail_writes) {
            return Error(ErrorKind::network, "write: broken pipe");
        }
        record_->written.append(data, size);
        return {};
    }

    void set_deadline(Deadline deadline) override { record_->deadline = deadline; }

    // The script answers requests; it never sends anything unasked.
    bool readable_now() const override { return false; }

private:
    std::function<std::string()> next_chunk_;
    End end_;
    std::string current_;
    std::size_t served_ = 0;
    std::shared_ptr<MemoryStreamRecord> record_;
};

}  // namespace http::test_support
