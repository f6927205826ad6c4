// HTTP/1.1 on one connection: writes request heads, and moves response bytes
// between the stream and the parser: heads and framing through the read
// buffer, body data straight into the caller's buffer whenever the read buffer
// is empty. The connection is free for the next request once its body reached
// a clean end.
#include "http/h1/connection.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "http/recycled.h"

namespace http::h1 {
namespace {

class H1Connection;

// How a body's read takes bytes from the connection: copied into the caller's
// buffer (BufferedReader::read), or dropped for a caller that keeps none
// (BufferedReader::skip). A value rather than a member pointer, so that both
// reads stay inline.
enum class ConnectionRead { copy, drop };

// A body delimited by the plan of its response. Its end, clean or not, hands
// the connection back exactly once.
class FramedBody final : public Body, public RecycledAllocation<FramedBody> {
public:
    FramedBody(H1Connection& connection, const BodyPlan& plan)
        : connection_(&connection), plan_(plan), remaining_(plan.length) {}
    ~FramedBody() override { close(); }

private:
    Result<std::size_t> read_some(char* buffer, std::size_t size) override {
        return take(buffer, size, ConnectionRead::copy);
    }
    Result<std::size_t> skip_some(char* scratch, std::size_t size) override {
        return take(scratch, size, ConnectionRead::drop);
    }
    void release() override { hand_back_connection(false); }
    Result<std::size_t> take(char* buffer, std::size_t size, ConnectionRead how);
    Result<std::size_t> read_framed(char* buffer, std::size_t size, ConnectionRead how);
    Result<std::size_t> read_by_length(char* buffer, std::size_t size, ConnectionRead how);
    Result<std::size_t> read_until_close(char* buffer, std::size_t size, ConnectionRead how);
    Result<std::size_t> read_chunked(char* buffer, std::size_t size, ConnectionRead how);
    Result<std::size_t> read_connection(char* buffer, std::size_t size, ConnectionRead how);
    Result<std::size_t> read_within(char* buffer, std::size_t size, std::int64_t left, ConnectionRead how);
    void finish();
    // Ends the connection's exchange, once: with `keep_open`, the connection
    // can carry the next request.
    void hand_back_connection(bool keep_open);

    H1Connection* connection_;  // null once the body has ended
    BodyPlan plan_;
    std::int64_t remaining_;  // of the body, for length framing
    ChunkedDecoder chunks_;   // for chunked framing
};

class H1Connection final : public Connection, public RecycledAllocation<H1Connection> {
public:
    H1Connection(std::unique_ptr<net::Stream> stream, RequestForm&& form)
        : reader_(std::move(stream)), form_(std::move(form)) {}

    Result<Response> round_trip(const Request& request) override;
    // Bytes beyond the last response, whether they came with it or arrived while
    // the connection sat idle, would be read as the next response's head.
    bool reusable() const override { return state_ == State::idle && reader_.buffered() == 0; }
    bool survived_idle() override { return reusable() && !reader_.stream().readable_now(); }

    net::BufferedReader& reader() { return reader_; }

    // The response is over: with `keep_open` (its body ended cleanly and the
    // server keeps the connection) the connection is idle again, else it is
    // closed for good.
    void end_exchange(bool keep_open) { state_ = keep_open ? State::idle : State::closed; }

private:
    enum class State { idle, busy, closed };

    // Reads heads until the final (non-1xx) one, which `parser` then holds.
    Error read_final_head(HeadParser& parser);
    // The response of the final head, its body framed by `plan`, the head's
    // bytes consumed.
    Result<Response> response_for(ResponseHead&& head, const BodyPlan& plan);

    net::BufferedReader reader_;
    RequestForm form_;
    State state_ = State::idle;
};

void FramedBody::hand_back_connection(bool keep_open) {
    if (connection_ != nullptr) {
        connection_->end_exchange(keep_open);
        connection_ = nullptr;
        mark_released();
    }
}

// The clean end: the connection is handed back before the read that reports it returns.
void FramedBody::finish() {
    end_here();
    hand_back_connection(plan_.keep_alive);
}

Result<std::size_t> FramedBody::take(char* buffer, std::size_t size, ConnectionRead how) {
    Result<std::size_t> count = read_framed(buffer, size, how);
    if (!count.ok()) {
        hand_back_connection(false);
    }
    return count;
}

// Each framing's read returns its result in place, never moved through here.
Result<std::size_t> FramedBody::read_framed(char* buffer, std::size_t size, ConnectionRead how) {
    switch (plan_.framing) {
    case Framing::length:
        return read_by_length(buffer, size, how);
    case Framing::chunked:
        return read_chunked(buffer, size, how);
    case Framing::until_close:
        return read_until_close(buffer, size, how);
    case Framing::none:
        break;
    }
    finish();
    return std::size_t{0};
}

Result<std::size_t> FramedBody::read_by_length(char* buffer, std::size_t size, ConnectionRead how) {
    Result<std::size_t> count = read_within(buffer, size, remaining_, how);
    if (count.ok()) {
        remaining_ -= static_cast<std::int64_t>(count.value());
        if (remaining_ == 0) {
            finish();
        }
    }
    return count;
}

Result<std::size_t> FramedBody::read_until_close(char* buffer, std::size_t size, ConnectionRead how) {
    Result<std::size_t> count = read_connection(buffer, size, how);
    if (count.ok() && count.value() == 0) {
        finish();
    }
    return count;
}

// One read of the connection: from the read buffer while it holds bytes, else
// straight into `buffer`, so large bodies are never copied through the buffer.
Result<std::size_t> FramedBody::read_connection(char* buffer, std::size_t size, ConnectionRead how) {
    net::BufferedReader& reader = connection_->reader();
    return how == ConnectionRead::copy ? reader.read(buffer, size) : reader.skip(buffer, size);
}

// Reads within the `left` bytes of the body or of the current chunk, never
// past them; the stream ending first is a truncated body.
Result<std::size_t> FramedBody::read_within(char* buffer, std::size_t size, std::int64_t left, ConnectionRead how) {
    Result<std::size_t> count = read_connection(
        buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(left))), how);
    if (count.ok() && count.value() == 0) {
        count = unexpected_eof(ErrorKind::body);
    }
    return count;
}

// Chunk data is read like a length-delimited body; the framing around it goes
// through the read buffer to the decoder.
Result<std::size_t> FramedBody::read_chunked(char* buffer, std::size_t size, ConnectionRead how) {
    net::BufferedReader& reader = connection_->reader();
    for (;;) {
        if (chunks_.data_left() > 0) {
            Result<std::size_t> count = read_within(buffer, size, chunks_.data_left(), how);
            if (count.ok()) {
                chunks_.data_taken(count.value());
            }
            return count;
        }
        const Progress progress = chunks_.parse(reader.unread());
        reader.consume(progress.consumed);
        if (progress.failed()) {
            return progress.error;
        }
        if (chunks_.ended()) {
            finish();
            return std::size_t{0};
        }
        if (progress.complete) {
            continue;
        }
        Result<std::size_t> count = reader.fill();
        if (!count.ok()) {
            return count;
        }
        if (count.value() == 0) {
            return unexpected_eof(ErrorKind::body);
        }
    }
}

Error H1Connection::read_final_head(HeadParser& parser) {
    for (;;) {
        if (Error error = read_head(reader_, parser); !error.ok()) {
            return error;
        }
        const int status = parser.head().status;
        if (status < 100 || status > 199 || status == 101) {
            return {};
        }
        reader_.consume(parser.head().size);
        parser = HeadParser::after_interim();
    }
}

Result<Response> H1Connection::round_trip(const Request& request) {
    if (state_ != State::idle) {
        return Error(ErrorKind::misuse, "HTTP/1.1 connection is not free for another request");
    }
    Result<std::string_view> head_bytes = formatted_request(request, form_);
    if (!head_bytes.ok()) {
        return head_bytes.error();
    }
    state_ = State::busy;
    Error written = reader_.stream().write(head_bytes->data(), head_bytes->size());
    if (!written.ok()) {
        state_ = State::closed;
        // No response can follow; on a pooled connection the server may have closed it while it sat idle.
        return written.with_kind(ErrorKind::connection_lost);
    }
    HeadParser parser;
    Error error = read_final_head(parser);
    Result<BodyPlan> plan = error.ok() ? plan_body(parser.head()) : Result<BodyPlan>(error);
    if (!plan.ok()) {
        state_ = State::closed;
        return plan.error();
    }

    return response_for(parser.take_head(), plan.value());
}

Result<Response> H1Connection::response_for(ResponseHead&& head, const BodyPlan& plan) {
    // Filled in where it lies: the one result returned is the caller's.
    Result<Response> result(std::in_place);
    Response& response = result.value();
    response.status = head.status;
    response.headers = std::move(head.fields);
    response.gzip_encoded = head.framing.first_encoding_gzip;
    reader_.consume(head.size);
    const bool empty = plan.framing == Framing::none || (plan.framing == Framing::length && plan.length == 0);
    if (empty) {
        response.content_length = 0;
        response.body = make_empty_body();
        end_exchange(plan.keep_alive);
    } else {
        response.content_length = plan.framing == Framing::length ? plan.length : -1;
        response.body = std::make_unique<FramedBody>(*this, plan);
    }
    return result;
}

}  // namespace

Error read_head(net::BufferedReader& reader, HeadParser& parser) {
    // No bytes make no head: the parser sees them once there are some, as
    // there are after every fill that read any.
    for (bool unread = !reader.unread().empty();; unread = true) {
        if (unread) {
            const HeadParser::Advance advance = parser.advance(reader.unread());
            if (advance == HeadParser::Advance::complete) {
                return {};
            }
            if (advance == HeadParser::Advance::failed) {
                return parser.take_error();
            }
        }
        Result<std::size_t> count = reader.fill();
        if (!count.ok()) {
            return parser.read_failed(count.error());
        }
        if (count.value() == 0) {
            return parser.end_of_stream();
        }
    }
}

Result<ResponseHead> read_response_head(net::BufferedReader& reader) {
    HeadParser parser;
    if (Error error = read_head(reader, parser); !error.ok()) {
        return error;
    }
    return parser.take_head();
}

std::unique_ptr<Connection> make_connection(std::unique_ptr<net::Stream> stream, RequestForm&& form) {
    // A deadline left from connecting or the handshake must not limit the wait
    // for responses, which has no limit.
    stream->set_deadline(std::nullopt);
    return std::make_unique<H1Connection>(std::move(stream), std::move(form));
}

}  // namespace http::h1
