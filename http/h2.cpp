// One HTTP/2 connection on nghttp2: the preface, one request stream at a time,
// and response bodies pulled from that stream as the caller reads them. The
// session is fed one read buffer at a time, so nothing is buffered without bound.
#include "http/h2.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.h"

namespace http::h2 {
namespace {

constexpr std::uint32_t initial_stream_window = 4194304;        // 4 MiB
constexpr std::uint32_t max_frame_size = 16384;
constexpr std::uint32_t max_header_list_size = 10485760;         // 10 MiB
constexpr std::int32_t connection_window_increment = 1073741824;  // 1 GiB
// CONTINUATION frames allowed after one HEADERS frame. A head at the list limit
// fits in frames of the announced size even when they are only half full; a
// flood of empty or tiny frames still ends the connection after this many.
constexpr std::size_t max_continuations = max_header_list_size / max_frame_size * 2;
// One read from the stream, handed to nghttp2 at once: it bounds the body data
// held between two reads of the caller.
constexpr std::size_t read_chunk_size = 64 * 1024;
// RFC 9113 section 6.5.2: each field counts its name, its value and 32 bytes.
constexpr std::size_t header_field_overhead = 32;

std::string code_name(std::uint32_t error_code) { return nghttp2_http2_strerror(error_code); }

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// A Content-Length value: decimal digits only, within int64; -1 otherwise.
std::int64_t parse_content_length(const std::string* value) {
    if (value == nullptr || value->empty() || value->size() > 18) {
        return -1;
    }
    std::int64_t length = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') {
            return -1;
        }
        length = length * 10 + (c - '0');
    }
    return length;
}

// A three-digit status code; 0 otherwise.
int parse_status(std::string_view text) {
    if (text.size() != 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

// The request in flight and what has arrived of its response.
struct Exchange {
    std::int32_t stream_id = -1;    // -1 before the first request
    bool request_sent = false;      // its HEADERS frame went out
    bool response_started = false;  // a frame of the response arrived
    bool head_done = false;         // the final (non-1xx) head arrived
    bool end_stream_received = false;
    bool stream_closed = false;
    bool body_closed = false;       // the caller closed the body
    Error error;                    // why the stream failed, if it did
    int status = 0;
    std::vector<Header> headers;
    std::size_t header_list_size = 0;
    // DATA received but not yet read by the caller: at most one read chunk.
    std::vector<char> pending;
    std::size_t pending_offset = 0;

    bool has_pending() const { return pending_offset < pending.size(); }
    bool finished() const { return stream_id < 0 || body_closed || (stream_closed && !has_pending()); }
};

// The connection's state, shared by the connection and the bodies it hands out,
// so that a body outliving its connection object stays safe.
class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(std::unique_ptr<Stream> stream) : stream_(std::move(stream)), read_buffer_(read_chunk_size) {}
    ~Session() { nghttp2_session_del(session_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Error start();
    Result<Response> round_trip(const Request& request);
    Result<std::size_t> read_body(std::int32_t stream_id, char* buffer, std::size_t size);
    void close_body(std::int32_t stream_id);
    bool reusable() const;
    bool survived_idle();

private:
    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                         const std::uint8_t* value, std::size_t value_length, std::uint8_t flags, void* self);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_data_chunk_recv(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id,
                                  const std::uint8_t* data, std::size_t length, void* self);
    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* self);
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_library_error(nghttp2_session*, int, const char* message, std::size_t length, void* self);

    bool is_current(std::int32_t stream_id) const { return stream_id == exchange_.stream_id; }
    bool can_open_stream() const;
    void flush();
    void pump();
    void cancel_current();
    Response make_response();
    Error head_failure() const;
    Error body_failure() const;

    std::unique_ptr<Stream> stream_;
    nghttp2_session* session_ = nullptr;
    std::vector<char> read_buffer_;
    std::string output_;
    Exchange exchange_;
    // Set once the connection can carry nothing more: I/O failure, end of the
    // stream, or a connection error that made nghttp2 end the session.
    Error failure_;
    bool stream_ended_ = false;
    bool goaway_received_ = false;
    std::uint32_t goaway_error_code_ = 0;
    std::int32_t goaway_last_stream_id_ = 0;
    std::string last_library_message_;
};

class H2Body final : public Body {
public:
    H2Body(std::shared_ptr<Session> session, std::int32_t stream_id)
        : session_(std::move(session)), stream_id_(stream_id) {}
    ~H2Body() override { close(); }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        return session_->read_body(stream_id_, buffer, size);
    }
    void close() override { session_->close_body(stream_id_); }

private:
    std::shared_ptr<Session> session_;
    std::int32_t stream_id_;
};

Error Session::start() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) {
        return Error(ErrorKind::protocol, "http2: out of memory");
    }
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_session_callbacks_set_error_callback2(callbacks, on_library_error);
    nghttp2_option* options = nullptr;
    int created = nghttp2_option_new(&options);
    if (created == 0) {
        nghttp2_option_set_max_continuations(options, max_continuations);
        created = nghttp2_session_client_new2(&session_, callbacks, this, options);
        nghttp2_option_del(options);
    }
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
        return Error(ErrorKind::protocol, std::string("http2: ") + nghttp2_strerror(created));
    }

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, initial_stream_window},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, max_frame_size},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, max_header_list_size},
    };
    int rv = nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    if (rv == 0) {
        rv = nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, 0, connection_window_increment);
    }
    if (rv != 0) {
        return Error(ErrorKind::protocol, std::string("http2: ") + nghttp2_strerror(rv));
    }
    flush();
    return failure_;
}

// Sends everything nghttp2 has queued, in one write.
void Session::flush() {
    if (!failure_.ok()) {
        return;
    }
    output_.clear();
    for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t length = nghttp2_session_mem_send(session_, &data);
        if (length < 0) {
            failure_ = Error(ErrorKind::protocol, std::string("http2: ") + nghttp2_strerror(static_cast<int>(length)));
            return;
        }
        if (length == 0) {
            break;
        }
        output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    if (!output_.empty()) {
        failure_ = stream_->write(output_.data(), output_.size());
    }
}

// One step of the connection: a read from the stream fed to the session, and
// whatever that makes it send (acknowledgements, window updates).
void Session::pump() {
    flush();
    if (!failure_.ok()) {
        return;
    }
    if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
        failure_ = Error(ErrorKind::protocol, "http2: the connection was shut down");
        return;
    }
    Result<std::size_t> got = stream_->read(read_buffer_.data(), read_buffer_.size());
    if (!got.ok()) {
        failure_ = got.error();
        return;
    }
    if (got.value() == 0) {
        stream_ended_ = true;
        std::string text = "http2: server closed the connection";
        if (goaway_received_) {
            text += " after GOAWAY (" + code_name(goaway_error_code_) + ")";
        }
        failure_ = Error(ErrorKind::network, std::move(text));
        return;
    }
    const ssize_t used = nghttp2_session_mem_recv(
        session_, reinterpret_cast<const std::uint8_t*>(read_buffer_.data()), got.value());
    if (used < 0) {
        failure_ = Error(ErrorKind::protocol, std::string("http2: ") + nghttp2_strerror(static_cast<int>(used)));
        return;
    }
    flush();
}

Result<Response> Session::round_trip(const Request& request) {
    if (!exchange_.finished()) {
        cancel_current();
    }
    if (!failure_.ok()) {
        return Error(ErrorKind::connection_lost, failure_.text());
    }
    if (!can_open_stream()) {
        return Error(ErrorKind::not_processed, "http2: the server takes no new stream on this connection");
    }

    std::vector<std::pair<std::string, std::string>> fields;
    fields.reserve(request.headers.size() + 6);
    fields.emplace_back(":authority", request.authority);
    fields.emplace_back(":method", "GET");
    fields.emplace_back(":path", request.path);
    fields.emplace_back(":scheme", request.scheme);
    for (const Header& header : request.headers) {
        fields.emplace_back(lower_ascii(header.name), header.value);
    }
    fields.emplace_back("accept-encoding", "gzip");
    fields.emplace_back("user-agent", user_agent);

    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size());
    for (auto& [name, value] : fields) {
        nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                       name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    const std::int32_t stream_id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    if (stream_id < 0) {
        // The session takes no new stream (GOAWAY received, identifiers used up):
        // nothing was sent.
        const ErrorKind kind = stream_id == NGHTTP2_ERR_START_STREAM_NOT_ALLOWED ||
                                       stream_id == NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE
                                   ? ErrorKind::not_processed
                                   : ErrorKind::protocol;
        return Error(kind, std::string("http2: ") + nghttp2_strerror(stream_id));
    }
    exchange_ = Exchange{};
    exchange_.stream_id = stream_id;
    flush();
    if (failure_.ok() && !exchange_.request_sent) {
        // nghttp2 holds the request until the server allows another stream,
        // which nothing says it ever will.
        exchange_.body_closed = true;
        failure_ = Error(ErrorKind::not_processed, "http2: the server takes no new stream on this connection");
        return failure_;
    }

    while (!exchange_.head_done && exchange_.error.ok() && !exchange_.stream_closed && failure_.ok()) {
        pump();
    }
    if (exchange_.head_done) {
        Response response = make_response();
        response.body = std::make_unique<H2Body>(shared_from_this(), stream_id);
        return response;
    }
    Error failure = head_failure();
    exchange_.body_closed = true;  // nothing of this exchange is left to read
    return failure;
}

// Why the exchange ended before its final head.
Error Session::head_failure() const {
    if (!exchange_.error.ok()) {
        return exchange_.error;
    }
    if (exchange_.stream_closed) {
        return Error(ErrorKind::protocol, "http2: stream closed before the response head");
    }
    if (!exchange_.response_started && failure_.kind() != ErrorKind::protocol) {
        return Error(ErrorKind::connection_lost, failure_.text());
    }
    if (stream_ended_) {
        return Error(ErrorKind::protocol, "http2: server closed the connection in the middle of the response head");
    }
    return Error(ErrorKind::protocol, failure_.text());
}

Response Session::make_response() {
    Response response;
    response.status = exchange_.status;
    response.version_major = 2;
    response.version_minor = 0;
    response.headers = std::move(exchange_.headers);
    exchange_.headers.clear();
    response.content_length = parse_content_length(response.find_header("content-length"));
    return response;
}

// Why the body ended before END_STREAM.
Error Session::body_failure() const {
    if (!exchange_.error.ok()) {
        return Error(ErrorKind::body, exchange_.error.text());
    }
    if (exchange_.stream_closed) {
        return Error(ErrorKind::body, "http2: stream closed before the end of the body");
    }
    if (stream_ended_) {
        return Error(ErrorKind::body, failure_.text() + " in the middle of the body");
    }
    return Error(ErrorKind::body, failure_.text());
}

Result<std::size_t> Session::read_body(std::int32_t stream_id, char* buffer, std::size_t size) {
    if (!is_current(stream_id) || exchange_.body_closed) {
        return Error(ErrorKind::body, "http2: read on a closed body");
    }
    while (!exchange_.has_pending() && !exchange_.stream_closed && failure_.ok()) {
        pump();
    }
    if (exchange_.has_pending()) {
        const std::size_t count = std::min(size, exchange_.pending.size() - exchange_.pending_offset);
        std::memcpy(buffer, exchange_.pending.data() + exchange_.pending_offset, count);
        exchange_.pending_offset += count;
        if (!exchange_.has_pending()) {
            exchange_.pending.clear();
            exchange_.pending_offset = 0;
        }
        return count;
    }
    if (exchange_.stream_closed && exchange_.error.ok() && exchange_.end_stream_received) {
        return std::size_t{0};
    }
    return body_failure();
}

void Session::close_body(std::int32_t stream_id) {
    if (is_current(stream_id) && !exchange_.finished()) {
        cancel_current();
    }
}

// Gives up the response in flight: the server is told to stop sending it, and
// the connection stays usable for the next request.
void Session::cancel_current() {
    exchange_.body_closed = true;
    exchange_.pending.clear();
    exchange_.pending_offset = 0;
    if (!exchange_.stream_closed && failure_.ok()) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, exchange_.stream_id, NGHTTP2_CANCEL);
        flush();
    }
}

// A stream can be opened now: no GOAWAY, identifiers left, and the server's
// limit on concurrent streams leaves room (the previous exchange has ended).
bool Session::can_open_stream() const {
    return !goaway_received_ && nghttp2_session_check_request_allowed(session_) != 0 &&
           nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) > 0;
}

bool Session::reusable() const {
    return failure_.ok() && exchange_.finished() && can_open_stream() &&
           (nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0);
}

// Frames that arrived while the connection sat idle (SETTINGS, PING, GOAWAY,
// or its end) are read and applied before it is trusted with a request. The
// read takes only what is there: a deadline already passed stops it from
// waiting for the rest of a TLS record.
bool Session::survived_idle() {
    if (!reusable()) {
        return false;
    }
    if (!stream_->readable_now()) {
        return true;
    }
    stream_->set_deadline(Clock::now());
    pump();
    stream_->set_deadline(std::nullopt);
    return reusable();
}

int Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    Exchange& exchange = static_cast<Session*>(self)->exchange_;
    if (frame->hd.stream_id == exchange.stream_id && !exchange.head_done) {
        exchange.response_started = true;
        exchange.status = 0;
        exchange.headers.clear();
        exchange.header_list_size = 0;
    }
    return 0;
}

int Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length, std::uint8_t,
                       void* self) {
    Exchange& exchange = static_cast<Session*>(self)->exchange_;
    if (frame->hd.stream_id != exchange.stream_id || exchange.head_done) {
        return 0;  // trailers, or a stream that is not ours
    }
    // nghttp2 does not hold the peer to the header-list limit we announce.
    exchange.header_list_size += name_length + value_length + header_field_overhead;
    if (exchange.header_list_size > max_header_list_size) {
        exchange.error = Error(ErrorKind::protocol, "http2: response header list exceeds " +
                                                        std::to_string(max_header_list_size) + " bytes");
        exchange.headers.clear();
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
    }
    const std::string_view field_name(reinterpret_cast<const char*>(name), name_length);
    const std::string_view field_value(reinterpret_cast<const char*>(value), value_length);
    if (field_name == ":status") {
        // nghttp2 resets a stream whose status is not three digits, but lets one
        // below 100 through: neither interim nor final, it is refused here.
        exchange.status = parse_status(field_value);
        if (exchange.status < 100) {
            exchange.error = Error(ErrorKind::protocol, "http2: malformed :status " + quote(field_value));
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
        }
    } else if (field_name.empty() || field_name[0] != ':') {
        exchange.headers.push_back(Header{std::string(field_name), std::string(field_value)});
    }
    return 0;
}

int Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    Session& session = *static_cast<Session*>(self);
    Exchange& exchange = session.exchange_;
    if (frame->hd.type == NGHTTP2_GOAWAY) {
        session.goaway_received_ = true;
        session.goaway_error_code_ = frame->goaway.error_code;
        session.goaway_last_stream_id_ = frame->goaway.last_stream_id;
        return 0;
    }
    if (frame->hd.stream_id != exchange.stream_id) {
        return 0;
    }
    exchange.response_started = true;
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 &&
        (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
        exchange.end_stream_received = true;
    }
    if (frame->hd.type == NGHTTP2_HEADERS && !exchange.head_done && exchange.error.ok()) {
        // An interim (1xx) head is skipped: the final one follows on the same stream.
        exchange.head_done = exchange.status >= 200;
    }
    return 0;
}

int Session::on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                                std::size_t length, void* self) {
    Exchange& exchange = static_cast<Session*>(self)->exchange_;
    // Data before the final head has no body to go to (and would pile up unread).
    if (stream_id == exchange.stream_id && !exchange.body_closed && exchange.head_done) {
        exchange.response_started = true;
        exchange.pending.insert(exchange.pending.end(), data, data + length);
    }
    return 0;
}

int Session::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* self) {
    Session& session = *static_cast<Session*>(self);
    Exchange& exchange = session.exchange_;
    if (stream_id != exchange.stream_id) {
        return 0;
    }
    exchange.stream_closed = true;
    if (!exchange.error.ok() || error_code == NGHTTP2_NO_ERROR) {
        return 0;
    }
    if (session.goaway_received_ && stream_id > session.goaway_last_stream_id_) {
        exchange.error = Error(ErrorKind::not_processed, "http2: server sent GOAWAY (" +
                                                             code_name(session.goaway_error_code_) +
                                                             ") before processing the request");
    } else {
        const ErrorKind kind = error_code == NGHTTP2_REFUSED_STREAM && !exchange.head_done ? ErrorKind::not_processed
                                                                                            : ErrorKind::protocol;
        exchange.error = Error(kind, "http2: stream error: " + code_name(error_code));
    }
    return 0;
}

int Session::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    Session& session = *static_cast<Session*>(self);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->hd.stream_id == session.exchange_.stream_id) {
        session.exchange_.request_sent = true;
    }
    // nghttp2 sends GOAWAY only when it ends the session over a connection error.
    if (frame->hd.type == NGHTTP2_GOAWAY && session.failure_.ok()) {
        std::string text = "http2: connection error: " + code_name(frame->goaway.error_code);
        if (!session.last_library_message_.empty()) {
            text += " (" + session.last_library_message_ + ")";
        }
        session.failure_ = Error(ErrorKind::protocol, std::move(text));
    }
    return 0;
}

int Session::on_library_error(nghttp2_session*, int, const char* message, std::size_t length, void* self) {
    static_cast<Session*>(self)->last_library_message_.assign(message, length);
    return 0;
}

class H2Connection final : public Connection {
public:
    explicit H2Connection(std::shared_ptr<Session> session) : session_(std::move(session)) {}

    Result<Response> round_trip(const Request& request) override { return session_->round_trip(request); }
    bool reusable() const override { return session_->reusable(); }
    bool survived_idle() override { return session_->survived_idle(); }

private:
    std::shared_ptr<Session> session_;
};

}  // namespace

Result<std::unique_ptr<Connection>> make_connection(std::unique_ptr<Stream> stream) {
    auto session = std::make_shared<Session>(std::move(stream));
    Error error = session->start();
    if (!error.ok()) {
        return error;
    }
    return std::unique_ptr<Connection>(std::make_unique<H2Connection>(std::move(session)));
}

}  // namespace http::h2
