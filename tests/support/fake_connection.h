// A scripted Connection for the pool and transport tables: each round trip
// gives the next scripted answer (a body or an error), and every request and
// close is written to a log shared with the test.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/connection.h"

namespace http::test_support {

// One scripted answer: a response with `body`, or an error of kind `error`.
struct Answer {
    ErrorKind error = ErrorKind::none;
    std::string body;
};

using EventLog = std::vector<std::string>;

class FakeConnection final : public Connection {
public:
    FakeConnection(std::string name, std::shared_ptr<EventLog> log, std::vector<Answer> answers = {})
        : name_(std::move(name)), log_(std::move(log)), answers_(std::move(answers)) {}
    ~FakeConnection() override { log_->push_back(name_ + " closed"); }
    FakeConnection(const FakeConnection&) = delete;
    FakeConnection& operator=(const FakeConnection&) = delete;

    Result<Response> round_trip(const Request& request) override {
        log_->push_back(name_ + " GET " + request.target());
        if (next_ == answers_.size()) {
            return Error(ErrorKind::connection_lost, "script ended");
        }
        const Answer& answer = answers_[next_++];
        if (answer.error != ErrorKind::none) {
            broken_ = true;
            return Error(answer.error, name_ + " failed");
        }
        body_finished_ = false;
        Response response;
        response.status = 200;
        response.body = std::make_unique<ScriptedBody>(*this, answer.body);
        return response;
    }
    bool reusable() const override { return !broken_ && body_finished_; }
    bool survived_idle() override { return reusable() && survives_idle; }

    // What survived_idle() reports beyond reusable(): false as if the server
    // had closed the connection while it sat in the pool.
    bool survives_idle = true;

private:
    // Ends the exchange the moment its last byte has been read, as a real
    // connection does; a body closed early leaves the connection broken.
    class ScriptedBody final : public Body {
    public:
        ScriptedBody(FakeConnection& connection, std::string data) : connection_(connection), data_(std::move(data)) {}

    private:
        Result<std::size_t> read_some(char* buffer, std::size_t size) override {
            const std::size_t count = std::min(size, data_.size() - offset_);
            std::memcpy(buffer, data_.data() + offset_, count);
            offset_ += count;
            connection_.body_finished_ = count == 0;
            return count;
        }
        void release() override {
            if (!connection_.body_finished_) {
                connection_.broken_ = true;
            }
        }

        FakeConnection& connection_;
        std::string data_;
        std::size_t offset_ = 0;
    };

    std::string name_;
    std::shared_ptr<EventLog> log_;
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
    bool body_finished_ = true;
    bool broken_ = false;
};

}  // namespace http::test_support
