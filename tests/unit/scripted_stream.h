// An in-memory Stream for protocol tests: reads are served from scripted
// chunks (one chunk at most per read, so short reads happen), writes and
// deadline changes are recorded. The script outlives the stream, so a test can
// inspect it after the code under test has destroyed the stream.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/stream.h"

namespace http::test {

struct Script {
    std::deque<std::string> input;  // served in order; the end of the stream after the last
    std::string output;             // everything written
    std::vector<Deadline> deadlines;  // every set_deadline call, in order
    Error read_error;               // returned once the input is used up, instead of the end
};

class ScriptedStream : public Stream {
public:
    explicit ScriptedStream(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (script_->input.empty()) {
            if (!script_->read_error.ok()) return script_->read_error;
            return std::size_t{0};
        }
        std::string& chunk = script_->input.front();
        std::size_t count = std::min(size, chunk.size());
        std::copy_n(chunk.data(), count, buffer);
        chunk.erase(0, count);
        if (chunk.empty()) script_->input.pop_front();
        return count;
    }

    Error write(const char* data, std::size_t size) override {
        script_->output.append(data, size);
        return {};
    }

    void set_deadline(Deadline deadline) override { script_->deadlines.push_back(deadline); }

private:
    std::shared_ptr<Script> script_;
};

}  // namespace http::test
