// The HTTP/2 protocol core on nghttp2; see core.h. nghttp2's callbacks only
// unpack their arguments and forward to the core's handlers.
#include "http/h2/core.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "http/ascii.h"
#include "http/content_coding.h"
#include "http/h2/errors.h"
#include "http/response_limits.h"
#include "http/wire_defaults.h"

namespace http::h2 {
namespace {

// What the preface announces. A stream may have this much in flight before
// the client's window updates: enough that a fast server is not held back
// waiting for them, while a body is still read as the run pulls it.
constexpr std::uint32_t initial_stream_window = std::uint32_t{4} * 1024 * 1024;
// The protocol's initial value (RFC 9113 section 6.5.2), stated all the same.
constexpr std::uint32_t max_frame_size = 16384;
// The one response head limit, which HTTP/1.1 holds heads to as well.
static_assert(max_response_head_bytes <= UINT32_MAX);
constexpr auto max_header_list_size = static_cast<std::uint32_t>(max_response_head_bytes);
// The connection's window is opened this far at once, so that only the
// stream's window paces a body: with one request at a time, the connection's
// would only add window updates.
constexpr std::int32_t connection_window_increment = std::int32_t{1} << 30;
// CONTINUATION frames allowed after one HEADERS frame. A head at the list limit
// fits in frames of the announced size even when they are only half full; a
// flood of empty or tiny frames still ends the connection after this many.
constexpr std::size_t max_continuations = std::size_t{max_header_list_size / max_frame_size} * 2;
// RFC 9113 section 6.5.2: each field counts its name, its value and 32 bytes.
constexpr std::size_t header_field_overhead = 32;

std::string_view text_of(const std::uint8_t* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

struct Callbacks {
    static Core& core(void* self) { return *static_cast<Core*>(self); }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        core(self).on_begin_headers(frame->hd.stream_id);
        return 0;
    }
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value, std::size_t value_length, std::uint8_t,
                         void* self) {
        return core(self).on_header(frame->hd.stream_id, text_of(name, name_length), text_of(value, value_length));
    }
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            core(self).on_goaway(frame->goaway.error_code, frame->goaway.last_stream_id);
        } else {
            core(self).on_frame_received(frame->hd.type, frame->hd.flags, frame->hd.stream_id);
        }
        return 0;
    }
    static int on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                                  std::size_t length, void* self) {
        return core(self).on_data_chunk(stream_id, reinterpret_cast<const char*>(data), length);
    }
    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* self) {
        core(self).on_stream_close(stream_id, error_code);
        return 0;
    }
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        const std::uint32_t goaway_code = frame->hd.type == NGHTTP2_GOAWAY ? frame->goaway.error_code : 0;
        core(self).on_frame_sent(frame->hd.type, frame->hd.stream_id, goaway_code);
        return 0;
    }
    static int on_library_error(nghttp2_session*, int, const char* message, std::size_t length, void* self) {
        core(self).last_library_message_.assign(message, length);
        return 0;
    }
};

Core::~Core() {
    nghttp2_session_del(session_);
}

Error Core::start() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) {
        return out_of_memory();
    }
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Callbacks::on_frame_send);
    nghttp2_session_callbacks_set_error_callback2(callbacks, Callbacks::on_library_error);
    nghttp2_option* options = nullptr;
    int created = nghttp2_option_new(&options);
    if (created == 0) {
        nghttp2_option_set_max_continuations(options, max_continuations);
        // A stream's memory goes back to the connection as soon as the stream
        // closes (no priority tree is kept for closed streams): the next
        // request takes it again.
        nghttp2_option_set_no_closed_streams(options, 1);
        created = nghttp2_session_client_new3(&session_, callbacks, this, options, memory_.allocator());
        nghttp2_option_del(options);
    }
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
        return library_error(created);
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
    return rv == 0 ? Error() : library_error(rv);
}

Result<std::string_view> Core::take_output() {
    output_.clear();
    for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t length = nghttp2_session_mem_send(session_, &data);
        if (length < 0) {
            return library_error(static_cast<int>(length));
        }
        if (length == 0) {
            return std::string_view(output_);
        }
        output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
}

Result<std::size_t> Core::receive(std::string_view input) {
    stopped_ = false;
    const ssize_t used =
        nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    if (used < 0) {
        return library_error(static_cast<int>(used));
    }
    return static_cast<std::size_t>(used);
}

std::size_t Core::read_data(char* buffer, std::size_t size) {
    const std::size_t count = std::min(size, exchange_.data_size);
    std::memcpy(buffer, exchange_.data, count);
    exchange_.data += count;
    exchange_.data_size -= count;
    return count;
}

namespace {

// A field nghttp2 does not copy: it reads the name (in lower case) and the
// value where they are, the request, the lowered names and constants, when it
// serializes the HEADERS frame. round_trip() sends the frame before the
// request goes out of scope, or ends the connection without sending it.
nghttp2_nv field(std::string_view name, std::string_view value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE};
}

}  // namespace

Result<std::int32_t> Core::submit(const Request& request) {
    request_fields_.clear();
    lowered_names_.clear();
    for (const Header& header : request.headers()) {
        lowered_names_.push_back(ascii::to_lower(header.name));
    }
    for (const RequestPart part : h2_request_order) {
        switch (part) {
        case RequestPart::authority:
            request_fields_.push_back(field(":authority", request.authority()));
            request_fields_.push_back(field(":method", "GET"));
            request_fields_.push_back(field(":path", request.target()));
            request_fields_.push_back(field(":scheme", scheme_name(request.scheme())));
            break;
        case RequestPart::user_agent:
            request_fields_.push_back(field("user-agent", h2_user_agent));
            break;
        case RequestPart::own_fields:
            for (std::size_t i = 0; i < lowered_names_.size(); ++i) {
                request_fields_.push_back(field(lowered_names_[i], request.headers()[i].value));
            }
            break;
        case RequestPart::accept_encoding:
            request_fields_.push_back(field("accept-encoding", requested_coding));
            break;
        case RequestPart::proxy_authorization:
            break;  // not in h2_request_order: HTTP/2 requests never go to a proxy
        }
    }
    const std::int32_t stream_id =
        nghttp2_submit_request(session_, nullptr, request_fields_.data(), request_fields_.size(), nullptr, nullptr);
    if (stream_id < 0) {
        return submit_refused(stream_id);
    }
    exchange_ = Exchange{};
    exchange_.stream_id = stream_id;
    exchange_.phase = Exchange::Phase::submitted;
    return stream_id;
}

Response Core::take_head() {
    Response response;
    response.status = exchange_.status;
    response.headers = std::move(exchange_.headers);
    exchange_.headers = {};
    response.content_length = exchange_.content_length.value();
    response.gzip_encoded = exchange_.gzip_encoded;
    return response;
}

void Core::abandon() {
    exchange_.given_up = true;
    exchange_.data = nullptr;
    exchange_.data_size = 0;
}

bool Core::cancel() {
    abandon();
    return !exchange_.stream_closed &&
           nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, exchange_.stream_id, NGHTTP2_CANCEL) == 0;
}

bool Core::can_open_stream() const {
    return !goaway_received_ && nghttp2_session_check_request_allowed(session_) != 0 &&
           nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) > 0;
}

bool Core::active() const {
    return nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0;
}

void Core::on_begin_headers(std::int32_t stream_id) {
    if (stream_id == exchange_.stream_id && exchange_.awaiting_head()) {
        exchange_.reach(Exchange::Phase::responding);
        exchange_.status = 0;
        exchange_.headers = {};
        exchange_.content_length = {};
        exchange_.coding_seen = false;
        exchange_.gzip_encoded = false;
        exchange_.header_list_size = 0;
    }
}

int Core::on_header(std::int32_t stream_id, std::string_view name, std::string_view value) {
    if (stream_id != exchange_.stream_id || !exchange_.awaiting_head()) {
        return 0;  // trailers, an exchange given up, or a stream that is not ours
    }
    // nghttp2 does not hold the peer to the header-list limit we announce.
    exchange_.header_list_size += name.size() + value.size() + header_field_overhead;
    if (exchange_.header_list_size > max_header_list_size) {
        exchange_.error = header_list_too_large(max_header_list_size);
        exchange_.headers = {};
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
    }
    if (name == ":status") {
        // nghttp2 resets a stream whose status is not three digits, but lets one
        // below 100 through: neither interim nor final, it is refused here.
        const std::optional<int> status = parse_status_code(value);
        if (!status) {
            exchange_.error = malformed_status(value);
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
        }
        exchange_.status = *status;
    } else if (name.empty() || name[0] != ':') {
        // nghttp2 resets a stream whose Content-Length fields are not one
        // decimal number within int64, so the rule finds them valid here.
        if (name == "content-length") {
            exchange_.content_length.add(value);
        } else if (name == "content-encoding" && !exchange_.coding_seen) {
            // nghttp2 lets no upper-case name through, so this is the first field of this name in any case.
            exchange_.coding_seen = true;
            exchange_.gzip_encoded = is_requested_coding(value);
        }
        exchange_.headers.add(name, value);
    }
    return 0;
}

void Core::on_goaway(std::uint32_t error_code, std::int32_t last_stream_id) {
    goaway_received_ = true;
    goaway_error_code_ = error_code;
    goaway_last_stream_id_ = last_stream_id;
}

void Core::on_frame_received(std::uint8_t type, std::uint8_t flags, std::int32_t stream_id) {
    if (stream_id != exchange_.stream_id) {
        return;
    }
    exchange_.reach(Exchange::Phase::responding);
    if (type == NGHTTP2_HEADERS && exchange_.awaiting_head() && exchange_.error.ok() && exchange_.status >= 200) {
        // An interim (1xx) head is skipped: the final one follows on the same stream.
        exchange_.reach(Exchange::Phase::body);
    }
    // END_STREAM ends a response only once its final head is in (that head's own frame included).
    if ((flags & NGHTTP2_FLAG_END_STREAM) != 0 && (type == NGHTTP2_DATA || type == NGHTTP2_HEADERS) &&
        exchange_.phase == Exchange::Phase::body) {
        exchange_.reach(Exchange::Phase::complete);
    }
}

int Core::on_data_chunk(std::int32_t stream_id, const char* data, std::size_t size) {
    // Data before the final head has no body to go to.
    if (stream_id != exchange_.stream_id || !exchange_.head_done() || size == 0) {
        return 0;
    }
    exchange_.data = data;
    exchange_.data_size = size;
    // The chunk is read straight from the input; nghttp2 goes on once it has been.
    stopped_ = true;
    return NGHTTP2_ERR_PAUSE;
}

void Core::on_stream_close(std::int32_t stream_id, std::uint32_t error_code) {
    if (stream_id != exchange_.stream_id) {
        return;
    }
    exchange_.stream_closed = true;
    if (!exchange_.error.ok() || error_code == NGHTTP2_NO_ERROR) {
        return;
    }
    if (goaway_received_ && stream_id > goaway_last_stream_id_) {
        exchange_.error = goaway_before_processing(goaway_error_code_);
    } else {
        const bool before_head = exchange_.awaiting_head();
        exchange_.error = stream_error(error_code, error_code == NGHTTP2_REFUSED_STREAM && before_head);
    }
}

void Core::on_frame_sent(std::uint8_t type, std::int32_t stream_id, std::uint32_t goaway_error_code) {
    if (type == NGHTTP2_HEADERS && stream_id == exchange_.stream_id) {
        exchange_.reach(Exchange::Phase::sent);
    }
    // nghttp2 sends GOAWAY only when it ends the session over a connection error.
    if (type == NGHTTP2_GOAWAY && connection_error_.ok()) {
        connection_error_ = h2::connection_error(goaway_error_code, last_library_message_);
    }
}

}  // namespace http::h2
