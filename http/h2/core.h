// The protocol side of one HTTP/2 connection, free of I/O: nghttp2's session
// with the client's settings, one request stream at a time and what has
// arrived of its response. Bytes from the server go in through receive(),
// bytes for the server come out of take_output(); the I/O pump (connection.cpp)
// moves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/error.h"
#include "http/h2/session_memory.h"
#include "http/message.h"
#include "http/response_values.h"

namespace http::h2 {

// The request in flight and what has arrived of its response.
struct Exchange {
    // How far the exchange has come. It only ever moves forward, one phase
    // or several at a time, until the exchange is given up.
    enum class Phase {
        none,        // no request yet
        submitted,   // its HEADERS frame is queued
        sent,        // its HEADERS frame went out
        responding,  // a frame of the response arrived, the final head not yet
        body,        // the final (non-1xx) head arrived; DATA goes to the body
        complete,    // END_STREAM arrived after the final head: the response is whole
    };

    std::int32_t stream_id = -1;  // -1 before the first request
    Phase phase = Phase::none;
    // Its body closed, or it ended before its final head: nothing more of it is
    // read, and the phase stays where it stood.
    bool given_up = false;
    // Apart from the phase, since the stream can close in any of them: after
    // END_STREAM, or reset by either side.
    bool stream_closed = false;
    Error error;  // why the stream failed, if it did
    int status = 0;
    Fields headers;
    ContentLength content_length;
    // The first Content-Encoding field, noted as it arrives: whether there was
    // one, and whether it says the coding the client asks for.
    bool coding_seen = false;
    bool gzip_encoded = false;
    std::size_t header_list_size = 0;
    // Body bytes not yet read: a DATA chunk inside the input last given to receive().
    const char* data = nullptr;
    std::size_t data_size = 0;

    bool has_data() const { return data_size > 0; }
    // Frames of the response are still read for its head: it is not given up
    // and its final head has not arrived.
    bool awaiting_head() const { return !given_up && phase < Phase::body; }
    // The final head arrived and the exchange was not given up.
    bool head_done() const { return !given_up && phase >= Phase::body; }
    bool finished() const { return phase == Phase::none || given_up || (stream_closed && !has_data()); }
    // Moves to `next` when that is further on; never back, and not once given up.
    void reach(Phase next) {
        if (!given_up && next > phase) {
            phase = next;
        }
    }
};

class Core {
public:
    Core() = default;
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Creates the session and queues the preface: SETTINGS and the connection window update.
    Error start();

    // Everything queued for the server, valid until the next call; empty when nothing is.
    Result<std::string_view> take_output();

    // Feeds bytes from the server and returns how many were used. Stops right
    // after a DATA chunk of the body in flight: the chunk stays in the input,
    // and the rest of the input must be fed again once it has been read.
    Result<std::size_t> receive(std::string_view input);
    // A DATA chunk stopped receive(): feed the rest (even none) before reading more.
    bool stopped_in_input() const noexcept { return stopped_; }

    // Copies up to `size` bytes of the waiting DATA chunk.
    std::size_t read_data(char* buffer, std::size_t size);

    // Queues the request's HEADERS on a new stream, which becomes the exchange.
    Result<std::int32_t> submit(const Request& request);
    // The final head once it arrived (exchange().head_done()), moved out of the
    // exchange: status, fields and announced length, without a body.
    Response take_head();
    // Gives up the exchange without telling the server: nothing more of it is
    // read. For a request that never went out or a response that failed
    // before its head, or when the connection can carry nothing more.
    void abandon();
    // Gives up the exchange and, while its stream is open, queues RST_STREAM
    // (CANCEL) to stop the server sending; true when it queued one.
    bool cancel();

    // No GOAWAY, stream identifiers left, and room under the server's limit.
    bool can_open_stream() const;
    // nghttp2 still has something to read or to send.
    bool active() const;

    const Exchange& exchange() const noexcept { return exchange_; }
    bool goaway_received() const noexcept { return goaway_received_; }
    std::uint32_t goaway_error_code() const noexcept { return goaway_error_code_; }
    // Set when nghttp2 ended the session over something the server sent.
    const Error& connection_error() const noexcept { return connection_error_; }

private:
    friend struct Callbacks;  // nghttp2's callbacks, which forward to the handlers below

    void on_begin_headers(std::int32_t stream_id);
    int on_header(std::int32_t stream_id, std::string_view name, std::string_view value);
    void on_frame_received(std::uint8_t type, std::uint8_t flags, std::int32_t stream_id);
    void on_goaway(std::uint32_t error_code, std::int32_t last_stream_id);
    int on_data_chunk(std::int32_t stream_id, const char* data, std::size_t size);
    void on_stream_close(std::int32_t stream_id, std::uint32_t error_code);
    void on_frame_sent(std::uint8_t type, std::int32_t stream_id, std::uint32_t goaway_error_code);

    SessionMemory memory_;  // outlives session_, which allocates from it
    nghttp2_session* session_ = nullptr;
    std::string output_;
    // What submit() builds a request's fields in, kept for the next request.
    std::vector<nghttp2_nv> request_fields_;
    std::vector<std::string> lowered_names_;
    Exchange exchange_;
    bool stopped_ = false;
    bool goaway_received_ = false;
    std::uint32_t goaway_error_code_ = 0;
    std::int32_t goaway_last_stream_id_ = 0;
    std::string last_library_message_;
    Error connection_error_;
};

}  // namespace http::h2
