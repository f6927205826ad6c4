// A scripted Connection for the pool, transport and client tables: each round
// trip gives the answer of its responder (a response with a body, or an
// error), by default the next of a fixed list, and every request and close is
// written to a log shared with the test.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/connection.h"

namespace http::test_support {

// One scripted answer: a response with `status`, `headers` and `body`, or an
// error of kind `error`.
struct Answer {
    ErrorKind error = ErrorKind::none;
    int status = 200;
    std::vector<Header> headers;
    std::string body;

    static Answer response(int status, std::vector<Header> headers, std::string body = {}) {
        return Answer{ErrorKind::none, status, std::move(headers), std::move(body)};
    }
    static Answer failure(ErrorKind kind) { return Answer{kind, 0, {}, {}}; }
};

// Picks the answer to a request.
using Responder = std::function<Answer(const Request&)>;

using EventLog = std::vector<std::string>;

class FakeConnection final : public Connection {
public:
    // Answers in the order given; once they run out, the connection is lost.
    FakeConnection(std::string name, std::shared_ptr<EventLog> log, std::vector<Answer> answers = {})
        : FakeConnection(std::move(name), std::move(log), in_order(std::move(answers))) {}
    FakeConnection(std::string name, std::shared_ptr<EventLog> log, Responder respond)
        : name_(std::move(name)), log_(std::move(log)), respond_(std::move(respond)) {}
    ~FakeConnection() override { log_->push_back(name_ + " closed"); }
    FakeConnection(const FakeConnection&) = delete;
    FakeConnection& operator=(const FakeConnection&) = delete;

    Result<Response> round_trip(const Request& request) override {
        log_->push_back(name_ + " GET " + request.target());
        Answer answer = respond_(request);
        if (answer.error != ErrorKind::none) {
            broken_ = true;
            return Error(answer.error, name_ + " failed");
        }
        body_finished_ = false;
        Response response;
        response.status = answer.status;
        for (const Header& header : answer.headers) {
            response.headers.add(header.name, header.value);
        }
        response.body = std::make_unique<ScriptedBody>(*this, std::move(answer.body));
        return response;
    }
    bool reusable() const override { return !broken_ && body_finished_; }
    bool survived_idle() override { return reusable() && survives_idle; }

    // What survived_idle() reports beyond reusable(): false as if the server
    // had closed the connection while it sat in the pool.
    bool survives_idle = true;

private:
    static Responder in_order(std::vector<Answer> answers) {
        return [answers = std::move(answers), next = std::size_t{0}](const Request&) mutable {
            if (next == answers.size()) {
                return Answer::failure(ErrorKind::connection_lost);
            }
            return answers[next++];
        };
    }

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
    Responder respond_;
    bool body_finished_ = true;
    bool broken_ = false;
};

}  // namespace http::test_support
