// One HTTP/2 connection: the I/O pump between a stream and the protocol core
// (core.h), requests one at a time, and response bodies read straight from
// the input buffer into the caller's buffer as the caller asks for them.
#include "http/h2/connection.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "http/h2/core.h"
#include "http/h2/errors.h"

namespace http::h2 {
namespace {

// One read from the stream. The core is fed from it and body data is copied
// out of it, so it also bounds what is held between two reads of the caller.
constexpr std::size_t read_chunk_size = std::size_t{64} * 1024;

// The I/O pump of one HTTP/2 connection: moves bytes between the stream and
// the core, and answers the connection and the bodies it hands out, which
// share it so that a body outliving its connection object stays safe.
class ConnectionPump : public std::enable_shared_from_this<ConnectionPump> {
public:
    explicit ConnectionPump(std::unique_ptr<net::Stream> stream)
        : stream_(std::move(stream)), input_(read_chunk_size) {}

    Error start();
    Result<Response> round_trip(const Request& request);
    Result<std::size_t> read_body(std::int32_t stream_id, char* buffer, std::size_t size);
    void close_body(std::int32_t stream_id);
    bool reusable() const;

private:
    bool is_current(std::int32_t stream_id) const { return stream_id == core_.exchange().stream_id; }
    void flush();
    void pump();
    void cancel_current();
    Error head_failure() const;
    Error body_failure() const;

    std::unique_ptr<net::Stream> stream_;
    Core core_;
    // The last read from the stream; [input_begin_, input_end_) is not yet fed to the core.
    std::vector<char> input_;
    std::size_t input_begin_ = 0;
    std::size_t input_end_ = 0;
    // Set once the connection can carry nothing more: I/O failure, end of the
    // stream, or a connection error that made nghttp2 end the session.
    Error failure_;
    bool stream_ended_ = false;
};

class H2Body final : public Body {
public:
    H2Body(std::shared_ptr<ConnectionPump> pump, std::int32_t stream_id)
        : pump_(std::move(pump)), stream_id_(stream_id) {}
    ~H2Body() override { close(); }

private:
    Result<std::size_t> read_some(char* buffer, std::size_t size) override {
        return pump_->read_body(stream_id_, buffer, size);
    }
    void release() override { pump_->close_body(stream_id_); }

    std::shared_ptr<ConnectionPump> pump_;
    std::int32_t stream_id_;
};

Error ConnectionPump::start() {
    if (Error error = core_.start(); !error.ok()) {
        return error;
    }
    flush();
    return failure_;
}

// Sends everything the core has queued, in one write.
void ConnectionPump::flush() {
    if (!failure_.ok()) {
        return;
    }
    Result<std::string_view> output = core_.take_output();
    if (!output.ok()) {
        failure_ = output.error();
    } else if (!output->empty()) {
        failure_ = stream_->write(output->data(), output->size());
    }
    if (failure_.ok()) {
        failure_ = core_.connection_error();  // nghttp2 has just told the server why it ends the session
    }
}

// One step of the connection: the rest of the last read fed to the core, or a
// new read from the stream, and whatever that makes the core send
// (acknowledgements, window updates).
void ConnectionPump::pump() {
    flush();
    if (!failure_.ok()) {
        return;
    }
    if (input_begin_ == input_end_ && !core_.stopped_in_input()) {
        if (!core_.active()) {
            failure_ = connection_shut_down();
            return;
        }
        Result<std::size_t> got = stream_->read(input_.data(), input_.size());
        if (!got.ok()) {
            failure_ = got.error();
            return;
        }
        if (got.value() == 0) {
            stream_ended_ = true;
            failure_ = connection_closed_by_server(core_.goaway_received(), core_.goaway_error_code());
            return;
        }
        input_begin_ = 0;
        input_end_ = got.value();
    }
    Result<std::size_t> used = core_.receive(std::string_view(input_.data() + input_begin_, input_end_ - input_begin_));
    if (!used.ok()) {
        failure_ = used.error();
        return;
    }
    input_begin_ += used.value();
    flush();
}

Result<Response> ConnectionPump::round_trip(const Request& request) {
    if (!core_.exchange().finished()) {
        cancel_current();
    }
    if (!failure_.ok()) {
        // The connection failed while it sat idle: the request never went out.
        return failure_.with_kind(ErrorKind::connection_lost);
    }
    if (!core_.can_open_stream()) {
        return no_new_stream();
    }
    Result<std::int32_t> stream_id = core_.submit(request);
    if (!stream_id.ok()) {
        return stream_id.error();
    }
    flush();
    const Exchange& exchange = core_.exchange();
    if (failure_.ok() && exchange.phase == Exchange::Phase::submitted) {
        // nghttp2 holds the request until the server allows another stream,
        // which nothing says it ever will.
        core_.abandon();
        failure_ = no_new_stream();
        return failure_;
    }

    while (!exchange.head_done() && exchange.error.ok() && !exchange.stream_closed && failure_.ok()) {
        pump();
    }
    if (exchange.head_done()) {
        Response response = core_.take_head();
        response.body = std::make_unique<H2Body>(shared_from_this(), stream_id.value());
        return response;
    }
    Error failure = head_failure();
    core_.abandon();
    return failure;
}

// Why the exchange ended before its final head.
Error ConnectionPump::head_failure() const {
    const Exchange& exchange = core_.exchange();
    if (!exchange.error.ok()) {
        return exchange.error;
    }
    if (exchange.stream_closed) {
        return stream_closed_before_head();
    }
    if (exchange.phase < Exchange::Phase::responding && failure_.kind() != ErrorKind::protocol) {
        return failure_.with_kind(ErrorKind::connection_lost);
    }
    if (stream_ended_) {
        return connection_closed_in_head();
    }
    return failure_.with_kind(ErrorKind::protocol);
}

// Why the body ended before END_STREAM.
Error ConnectionPump::body_failure() const {
    const Exchange& exchange = core_.exchange();
    if (!exchange.error.ok()) {
        return stream_failed_in_body(exchange.error);
    }
    if (exchange.stream_closed) {
        return stream_closed_before_body_end();
    }
    if (stream_ended_) {
        return connection_closed_in_body(core_.goaway_received(), core_.goaway_error_code());
    }
    return failure_;
}

Result<std::size_t> ConnectionPump::read_body(std::int32_t stream_id, char* buffer, std::size_t size) {
    const Exchange& exchange = core_.exchange();
    if (!is_current(stream_id) || exchange.given_up) {
        return closed_body_error();
    }
    while (!exchange.has_data() && !exchange.stream_closed && failure_.ok()) {
        pump();
    }
    if (exchange.has_data()) {
        return core_.read_data(buffer, size);
    }
    if (exchange.stream_closed && exchange.error.ok() && exchange.phase == Exchange::Phase::complete) {
        return std::size_t{0};
    }
    return body_failure();
}

void ConnectionPump::close_body(std::int32_t stream_id) {
    if (is_current(stream_id) && !core_.exchange().finished()) {
        cancel_current();
    }
}

// Gives up the response in flight: the server is told to stop sending it, and
// the connection stays usable for the next request.
void ConnectionPump::cancel_current() {
    if (!failure_.ok()) {
        core_.abandon();  // nothing more can go out on this connection
    } else if (core_.cancel()) {
        flush();
    }
}

bool ConnectionPump::reusable() const {
    return failure_.ok() && core_.exchange().finished() && core_.can_open_stream() && core_.active();
}

class H2Connection final : public Connection {
public:
    explicit H2Connection(std::shared_ptr<ConnectionPump> pump) : pump_(std::move(pump)) {}

    Result<Response> round_trip(const Request& request) override { return pump_->round_trip(request); }
    bool reusable() const override { return pump_->reusable(); }
    // No readiness check, so that a reused connection costs no system call
    // before its request: what the server said while it sat idle (GOAWAY, a
    // stream limit, the end) is found from its answer, which makes the
    // request one the transport sends again on another connection.
    bool survived_idle() override { return pump_->reusable(); }

private:
    std::shared_ptr<ConnectionPump> pump_;
};

}  // namespace

Result<std::unique_ptr<Connection>> make_connection(std::unique_ptr<net::Stream> stream) {
    auto pump = std::make_shared<ConnectionPump>(std::move(stream));
    Error error = pump->start();
    if (!error.ok()) {
        return error;
    }
    return std::unique_ptr<Connection>(std::make_unique<H2Connection>(std::move(pump)));
}

}  // namespace http::h2
