// HTTP/1.1 on one connection: writes request heads, reads response heads, and
// frames each body by Content-Length, chunked coding or the end of the stream.
// The connection is free for the next request once its body reached a clean end.
#include "http/h1.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/url.h"

namespace http::h1 {
namespace {

constexpr std::string_view line_breaks("\r\n\0", 3);

// The longest chunk-size line (size and extensions) accepted.
constexpr std::size_t max_chunk_line_bytes = 16 * 1024;

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Calls `visit` with each trimmed, non-empty element of the comma lists in every
// header called `name`, until it returns true; tells whether it did.
template <class Visit>
bool any_list_element(const std::vector<Header>& headers, std::string_view name, Visit visit) {
    for (const Header& header : headers) {
        if (!header_name_equals(header.name, name)) {
            continue;
        }
        std::string_view rest = header.value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view element = trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (!element.empty() && visit(element)) {
                return true;
            }
        }
    }
    return false;
}

bool has_token(const std::vector<Header>& headers, std::string_view name, std::string_view token) {
    return any_list_element(headers, name, [token](std::string_view element) { return header_name_equals(element, token); });
}

// A CR, LF or NUL would end the line early and let the rest pass as a header of its own.
Error check_field(std::string_view value, std::string_view what) {
    if (value.find_first_of(line_breaks) == std::string_view::npos) {
        return {};
    }
    return Error(ErrorKind::bad_request, "invalid byte in " + std::string(what));
}

Error parse_status_line(std::string_view line, ResponseHead& head) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return Error(ErrorKind::protocol, "malformed HTTP response " + quote(line));
    }
    const std::string_view version = line.substr(0, space);
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !is_digit(version[5]) || version[6] != '.' ||
        !is_digit(version[7])) {
        return Error(ErrorKind::protocol, "malformed HTTP version " + quote(version));
    }
    std::string_view status = line.substr(space + 1);
    std::string_view reason;
    if (const std::size_t reason_start = status.find(' '); reason_start != std::string_view::npos) {
        reason = status.substr(reason_start + 1);
        status = status.substr(0, reason_start);
    }
    if (status.size() != 3 || !std::all_of(status.begin(), status.end(), is_digit) || status[0] == '0') {
        return Error(ErrorKind::protocol, "malformed HTTP status code " + quote(status));
    }
    head.version_major = version[5] - '0';
    head.version_minor = version[7] - '0';
    head.status = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    head.reason = reason;
    return {};
}

Error parse_header_line(std::string_view line, std::vector<Header>& headers) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return Error(ErrorKind::protocol, "malformed HTTP header line " + quote(line));
    }
    const std::string_view name = line.substr(0, colon);
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
        return Error(ErrorKind::protocol, "malformed HTTP header name " + quote(name));
    }
    headers.push_back(Header{std::string(name), std::string(trim(line.substr(colon + 1)))});
    return {};
}

// Reads the lines of a response head, or of a chunked body's trailer section,
// within max_head_bytes. Each line counts as ending in CR LF, so a head with
// bare LF endings may be refused a byte per line early, never late.
class HeadLines {
public:
    HeadLines(BufferedReader& reader, std::string_view what) : reader_(reader), what_(what) {}

    // Fills `line`; on failure `line` is empty when nothing of it arrived.
    Error next(std::string& line) {
        if (remaining_ == 0) {
            line.clear();
            return too_large();
        }
        const std::size_t limit = remaining_ - 1;  // room for the "\n"
        Error error = reader_.read_line(line, limit);
        if (!error.ok()) {
            return line.size() > limit ? too_large() : error;
        }
        remaining_ -= std::min(remaining_, line.size() + 2);
        return {};
    }

private:
    Error too_large() const {
        return Error(ErrorKind::protocol,
                     std::string(what_) + " larger than the limit of " + std::to_string(max_head_bytes) + " bytes");
    }

    BufferedReader& reader_;
    std::string_view what_;
    std::size_t remaining_ = max_head_bytes;
};

// How the body of a response is delimited.
enum class Framing { none, length, chunked, until_close };

struct BodyPlan {
    Framing framing = Framing::none;
    std::int64_t length = 0;  // for Framing::length
    bool keep_alive = true;   // the connection may carry another request after the body
};

bool has_no_body(int status) { return (status >= 100 && status <= 199) || status == 204 || status == 304; }

// The values of every header called `name`, joined as one comma list; nullopt when there is none.
std::optional<std::string> joined_values(const std::vector<Header>& headers, std::string_view name) {
    std::optional<std::string> joined;
    for (const Header& header : headers) {
        if (header_name_equals(header.name, name)) {
            joined = joined ? *joined + ", " + header.value : header.value;
        }
    }
    return joined;
}

// A list of equal decimal values is accepted as that value (a repeated header).
Result<std::int64_t> parse_content_length(const std::string& list) {
    std::int64_t length = -1;
    std::string_view rest = list;
    do {
        const std::size_t comma = rest.find(',');
        const std::string_view element = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::int64_t value = 0;
        if (element.empty()) {
            return Error(ErrorKind::protocol, "malformed Content-Length " + quote(list));
        }
        for (char c : element) {
            if (!is_digit(c) || value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
                return Error(ErrorKind::protocol, "malformed Content-Length " + quote(list));
            }
            value = value * 10 + (c - '0');
        }
        if (length != -1 && length != value) {
            return Error(ErrorKind::protocol, "conflicting Content-Length values " + quote(list));
        }
        length = value;
    } while (!rest.empty());
    return length;
}

Result<BodyPlan> plan_body(const ResponseHead& head) {
    BodyPlan plan;
    const bool before_http11 = head.version_major < 1 || (head.version_major == 1 && head.version_minor == 0);
    plan.keep_alive = !has_token(head.headers, "Connection", "close") &&
                      (!before_http11 || has_token(head.headers, "Connection", "keep-alive"));
    if (head.status == 101) {
        // The stream now speaks another protocol, which this client does not.
        plan.keep_alive = false;
    }
    if (has_no_body(head.status)) {
        return plan;
    }
    const std::optional<std::string> content_length = joined_values(head.headers, "Content-Length");
    if (const std::optional<std::string> coding = joined_values(head.headers, "Transfer-Encoding")) {
        if (!header_name_equals(trim(*coding), "chunked")) {
            return Error(ErrorKind::protocol, "unsupported transfer encoding " + quote(*coding));
        }
        plan.framing = Framing::chunked;
        // Both framings at once is how request smuggling starts: trust this
        // connection for no further request.
        plan.keep_alive = plan.keep_alive && !content_length;
        return plan;
    }
    if (content_length) {
        Result<std::int64_t> length = parse_content_length(*content_length);
        if (!length.ok()) {
            return length.error();
        }
        plan.framing = Framing::length;
        plan.length = length.value();
        return plan;
    }
    plan.framing = Framing::until_close;
    plan.keep_alive = false;
    return plan;
}

class H1Connection;

// A body delimited by the plan of its response, read from the connection's
// reader. Bytes go straight into the caller's buffer whenever the read buffer
// is empty. Its end, clean or not, hands the connection back exactly once.
class FramedBody final : public Body {
public:
    FramedBody(H1Connection& connection, const BodyPlan& plan)
        : connection_(&connection), plan_(plan), remaining_(plan.length) {}
    ~FramedBody() override { end_exchange(false); }

    Result<std::size_t> read(char* buffer, std::size_t size) override;
    void close() override;

private:
    Result<std::size_t> read_framed(char* buffer, std::size_t size);
    Result<std::size_t> read_chunked(char* buffer, std::size_t size);
    Result<std::size_t> read_some(char* buffer, std::size_t size);
    Result<std::size_t> read_delimited(char* buffer, std::size_t size);
    Error start_chunk();
    void finish();
    void end_exchange(bool clean);

    H1Connection* connection_;  // null once the body has ended
    BodyPlan plan_;
    std::int64_t remaining_;     // of the body (length framing) or of the current chunk
    bool chunk_data_done_ = false;  // a chunk's data was read; its CR LF is next
    bool ended_ = false;
    Error failure_;
};

class H1Connection final : public Connection {
public:
    H1Connection(std::unique_ptr<Stream> stream, RequestForm form)
        : reader_(std::move(stream)), form_(std::move(form)) {}

    Result<Response> round_trip(const Request& request) override;
    // Bytes beyond the last response, whether they came with it or arrived while
    // the connection sat idle, would be read as the next response's head.
    bool reusable() const override { return state_ == State::idle && reader_.buffered() == 0; }
    bool survived_idle() override { return reusable() && !reader_.stream().readable_now(); }

    BufferedReader& reader() { return reader_; }

    // The response is over: the connection is idle again when it ended cleanly
    // and the server keeps the connection open, else it is closed for good.
    void end_exchange(bool keep) { state_ = keep ? State::idle : State::closed; }

private:
    enum class State { idle, busy, closed };

    Result<ResponseHead> read_final_head();

    BufferedReader reader_;
    RequestForm form_;
    State state_ = State::idle;
};

void FramedBody::end_exchange(bool clean) {
    if (connection_ != nullptr) {
        connection_->end_exchange(clean && plan_.keep_alive);
        connection_ = nullptr;
    }
}

// The clean end: the connection is handed back before the read that reports it returns.
void FramedBody::finish() {
    ended_ = true;
    end_exchange(true);
}

Result<std::size_t> FramedBody::read(char* buffer, std::size_t size) {
    if (!failure_.ok()) {
        return failure_;
    }
    if (ended_ || size == 0) {
        return std::size_t{0};
    }
    Result<std::size_t> count = read_framed(buffer, size);
    if (!count.ok()) {
        failure_ = count.error();
        end_exchange(false);
    }
    return count;
}

void FramedBody::close() {
    if (!ended_ && failure_.ok()) {
        failure_ = Error(ErrorKind::body, "read on closed response body");
    }
    end_exchange(false);
}

Result<std::size_t> FramedBody::read_framed(char* buffer, std::size_t size) {
    switch (plan_.framing) {
    case Framing::length: {
        Result<std::size_t> count = read_delimited(buffer, size);
        if (count.ok() && remaining_ == 0) {
            finish();
        }
        return count;
    }
    case Framing::chunked:
        return read_chunked(buffer, size);
    case Framing::until_close: {
        Result<std::size_t> count = read_some(buffer, size);
        if (count.ok() && count.value() == 0) {
            finish();
        }
        return count;
    }
    case Framing::none:
        break;
    }
    finish();
    return std::size_t{0};
}

// One read of the connection: from the read buffer while it holds bytes, else
// straight into `buffer`, so large bodies are never copied through the buffer.
Result<std::size_t> FramedBody::read_some(char* buffer, std::size_t size) {
    BufferedReader& reader = connection_->reader();
    Result<std::size_t> count = reader.buffered() > 0 ? reader.read(buffer, size) : reader.stream().read(buffer, size);
    if (!count.ok()) {
        return Error(ErrorKind::body, count.error().text());
    }
    return count;
}

// Reads within the `remaining_` bytes of the body or of the current chunk, never
// past them; the stream ending first is a truncated body.
Result<std::size_t> FramedBody::read_delimited(char* buffer, std::size_t size) {
    Result<std::size_t> count =
        read_some(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(remaining_))));
    if (!count.ok()) {
        return count;
    }
    if (count.value() == 0) {
        return Error(ErrorKind::body, "unexpected EOF");
    }
    remaining_ -= static_cast<std::int64_t>(count.value());
    return count;
}

Result<std::size_t> FramedBody::read_chunked(char* buffer, std::size_t size) {
    if (remaining_ == 0) {
        Error error = start_chunk();
        if (!error.ok()) {
            return error;
        }
        if (ended_) {
            return std::size_t{0};
        }
    }
    Result<std::size_t> count = read_delimited(buffer, size);
    chunk_data_done_ = count.ok() && remaining_ == 0;
    return count;
}

Error chunk_error(const Error& error) {
    return Error(ErrorKind::body, error.kind() == ErrorKind::connection_lost ? "unexpected EOF" : error.text());
}

Result<std::int64_t> parse_chunk_size(std::string_view line) {
    const std::string_view digits = trim(line.substr(0, line.find(';')));
    if (digits.empty()) {
        return Error(ErrorKind::body, "malformed chunk size " + quote(digits));
    }
    std::int64_t size = 0;
    for (char c : digits) {
        int value = 0;
        if (is_digit(c)) {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            return Error(ErrorKind::body, "malformed chunk size " + quote(digits));
        }
        if (size > (std::numeric_limits<std::int64_t>::max() >> 4)) {
            return Error(ErrorKind::body, "chunk size too large " + quote(digits));
        }
        size = size * 16 + value;
    }
    return size;
}

// Reads the CR LF that ends the previous chunk's data and the next chunk's size
// line (extensions ignored); after the last chunk, the trailers, which are dropped.
Error FramedBody::start_chunk() {
    BufferedReader& reader = connection_->reader();
    std::string line;
    if (chunk_data_done_) {
        Error error = reader.read_line(line, 1);
        if (!error.ok() || !line.empty()) {
            return error.ok() || line.size() > 1 ? Error(ErrorKind::body, "malformed chunked encoding: no line end after chunk data")
                                                 : chunk_error(error);
        }
        chunk_data_done_ = false;
    }
    Error error = reader.read_line(line, max_chunk_line_bytes);
    if (!error.ok()) {
        return line.size() > max_chunk_line_bytes
                   ? Error(ErrorKind::body, "chunk size line longer than " + std::to_string(max_chunk_line_bytes) + " bytes")
                   : chunk_error(error);
    }
    Result<std::int64_t> size = parse_chunk_size(line);
    if (!size.ok()) {
        return size.error();
    }
    if (size.value() > 0) {
        remaining_ = size.value();
        return {};
    }
    HeadLines trailers(reader, "chunked body trailer");
    do {
        error = trailers.next(line);
        if (!error.ok()) {
            return chunk_error(error);
        }
    } while (!line.empty());
    finish();
    return {};
}

Result<ResponseHead> H1Connection::read_final_head() {
    for (bool first = true;; first = false) {
        Result<ResponseHead> head = read_response_head(reader_);
        if (!head.ok()) {
            // Once an interim response arrived, the request is known to have been seen.
            if (!first && head.error().kind() == ErrorKind::connection_lost) {
                return Error(ErrorKind::protocol, head.error().text());
            }
            return head;
        }
        const int status = head->status;
        if (status < 100 || status > 199 || status == 101) {
            return head;
        }
    }
}

Result<Response> H1Connection::round_trip(const Request& request) {
    if (state_ != State::idle) {
        return Error(ErrorKind::network, "HTTP/1.1 connection is not free for another request");
    }
    Result<std::string> request_head = format_request(request, form_);
    if (!request_head.ok()) {
        return request_head.error();
    }
    state_ = State::busy;
    Error written = reader_.stream().write(request_head->data(), request_head->size());
    if (!written.ok()) {
        state_ = State::closed;
        return Error(ErrorKind::connection_lost, written.text());
    }
    Result<ResponseHead> head = read_final_head();
    Result<BodyPlan> plan = head.ok() ? plan_body(head.value()) : Result<BodyPlan>(head.error());
    if (!plan.ok()) {
        state_ = State::closed;
        return plan.error();
    }

    Response response;
    response.status = head->status;
    response.reason = std::move(head->reason);
    response.version_major = head->version_major;
    response.version_minor = head->version_minor;
    response.headers = std::move(head->headers);
    const bool empty = plan->framing == Framing::none || (plan->framing == Framing::length && plan->length == 0);
    if (empty) {
        response.content_length = 0;
        response.body = make_empty_body();
        end_exchange(plan->keep_alive);
    } else {
        response.content_length = plan->framing == Framing::length ? plan->length : -1;
        response.body = std::make_unique<FramedBody>(*this, plan.value());
    }
    return response;
}

}  // namespace

Result<std::string> format_request(const Request& request, const RequestForm& form) {
    const std::string target =
        form.absolute_form ? request.scheme + "://" + request.authority + request.path : request.path;
    std::vector<const Header*> headers;
    for (const Header& header : request.headers) {
        headers.push_back(&header);
    }
    std::stable_sort(headers.begin(), headers.end(),
                     [](const Header* a, const Header* b) { return a->name < b->name; });

    for (const Error& error : {check_field(target, "request target"), check_field(request.authority, "Host header"),
                               check_field(form.proxy_authorization, "Proxy-Authorization header")}) {
        if (!error.ok()) {
            return error;
        }
    }
    for (const Header* header : headers) {
        if (header->name.empty() || header->name.find_first_of(": \t\r\n") != std::string::npos ||
            header->name.find('\0') != std::string::npos) {
            return Error(ErrorKind::bad_request, "invalid header name " + quote(header->name));
        }
        if (Error error = check_field(header->value, "value of header " + header->name); !error.ok()) {
            return error;
        }
    }

    std::string head;
    head.reserve(connection_buffer_size);
    head += "GET " + target + " HTTP/1.1\r\n";
    head += "Host: " + request.authority + "\r\n";
    head += std::string("User-Agent: ") + user_agent + "\r\n";
    for (const Header* header : headers) {
        head += header->name + ": " + header->value + "\r\n";
    }
    head += "Accept-Encoding: gzip\r\n";
    if (!form.proxy_authorization.empty()) {
        head += "Proxy-Authorization: " + form.proxy_authorization + "\r\n";
    }
    head += "\r\n";
    return head;
}

Result<ResponseHead> read_response_head(BufferedReader& reader) {
    HeadLines lines(reader, "HTTP response head");
    ResponseHead head;
    std::string line;
    Error error = lines.next(line);
    if (!error.ok()) {
        if (!line.empty()) {
            return error;
        }
        return Error(ErrorKind::connection_lost, error.kind() == ErrorKind::connection_lost
                                                     ? "server closed the connection before sending a response"
                                                     : error.text());
    }
    error = parse_status_line(line, head);
    while (error.ok()) {
        error = lines.next(line);
        if (!error.ok()) {
            if (error.kind() == ErrorKind::connection_lost) {
                return Error(ErrorKind::protocol, "unexpected EOF in HTTP response head");
            }
            return error;
        }
        if (line.empty()) {
            return head;
        }
        error = parse_header_line(line, head.headers);
    }
    return error;
}

std::unique_ptr<Connection> make_connection(std::unique_ptr<Stream> stream, RequestForm form) {
    // A deadline left from connecting or the handshake must not limit the wait
    // for responses, which has no limit.
    stream->set_deadline(std::nullopt);
    return std::make_unique<H1Connection>(std::move(stream), std::move(form));
}

}  // namespace http::h1
