// Errors as values: every fallible operation returns an Error, or a Result<T>
// that holds either a value or an Error. The text is built once, where the
// failure is understood; callers prepend context with wrapped().
#pragma once

#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace http {

// What went wrong, for tests and for the transport's retry decisions. The text
// is what users see; the kind never is.
//
// The rule: the kind names what failed, and the code that finds the failure
// sets it. Layers above pass it on unchanged (wrapped() adds context and keeps
// the kind); a caller changes it only where it knows more than the layer below,
// and then says so with with_kind(). A kind is never worked out from a text. So:
// - a failure of the stream underneath (a socket error, a deadline, a TLS
//   failure, a TLS stream that ends without close_notify) keeps its kind
//   (network, timeout, tls) in a body, through a proxy's handshake, and
//   wherever else no reader knows more;
// - the code that sends a request and reads its head knows more about a
//   connection that ends or breaks before any byte of the response (the
//   request's write included): connection_lost. (The wait for a response has
//   no deadline; a CONNECT's deadline that passes stays timeout.) A connection
//   that ends cleanly later cuts short a head (protocol) or a body (body);
// - connection_lost and not_processed are the only kinds the transport retries,
//   and only on a connection that came from the pool: they promise that the
//   server did not act on the request. A CONNECT tunnel is always a new
//   connection, so a proxy that drops it is network.
enum class ErrorKind {
    none,
    invalid_url,         // a URL or Location that does not parse
    bad_request,         // unsupported scheme, no host, CGI proxy refusal, a byte that breaks a head
    too_many_redirects,  // a GET reached its limit of requests and was redirected again
    network,             // lookup, connect, proxy refusal, socket I/O, a TLS stream cut short
    timeout,             // a lookup, connect, handshake, CONNECT or I/O deadline passed
    tls,                 // handshake or certificate failure, unusable trust store
    protocol,            // a malformed, oversized or cut short response head, an HTTP/2 connection error
    connection_lost,     // the connection ended before any byte of the response
    not_processed,       // the server says it did not process the request (HTTP/2 refusal)
    body,                // a body that is not what its framing or encoding promised: cut short,
                         // malformed chunks, corrupt gzip, its HTTP/2 stream reset
    misuse,              // the caller broke an interface's contract: a read after close, a request on a busy connection
};

// An error that is ok() holds no text at all, so that the many made, moved
// and dropped on every request's success path cost two words each.
class [[nodiscard]] Error {
public:
    Error() = default;
    Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::make_unique<std::string>(std::move(text))) {}
    Error(const Error& other)
        : kind_(other.kind_), text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    Error(Error&& other) noexcept = default;
    Error& operator=(const Error& other) {
        if (this != &other) {
            *this = Error(other);
        }
        return *this;
    }
    Error& operator=(Error&& other) noexcept = default;
    ~Error() = default;

    bool ok() const noexcept { return kind_ == ErrorKind::none; }
    ErrorKind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_ ? *text_ : no_text(); }

    // The same error with context in front: Error(network, "x").wrapped("dial: ") is "dial: x".
    Error wrapped(std::string_view prefix) const {
        std::string text(prefix);
        text += this->text();
        return Error(kind_, std::move(text));
    }

    // The same text under the kind a caller that knows more gives it.
    Error with_kind(ErrorKind kind) const {
        assert(!ok() && kind != ErrorKind::none);
        return Error(kind, text());
    }

private:
    static const std::string& no_text() noexcept {
        static const std::string empty;
        return empty;
    }

    ErrorKind kind_ = ErrorKind::none;
    std::unique_ptr<std::string> text_;  // null when ok
};

// A stream, head or body that ended before its framing said it would: one
// text ("unexpected EOF"), under the kind of what was cut short.
// Kept out of line and cold: built into every body read, it would give each
// the frame (and stack guard) of a string it almost never makes.
inline constexpr std::string_view unexpected_eof_text = "unexpected EOF";
[[gnu::noinline, gnu::cold]] inline Error unexpected_eof(ErrorKind kind) {
    return Error(kind, std::string(unexpected_eof_text));
}

// Either a T or a failed Error. Construct from a value or from an Error that is
// not ok(): a Result made from a success would hold neither.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) { assert(!std::get<1>(state_).ok()); }
    // A default T made in place, to be filled in where it lies.
    explicit Result(std::in_place_t) : state_(std::in_place_index<0>) {}

    bool ok() const noexcept { return state_.index() == 0; }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> state_;
};

}  // namespace http
