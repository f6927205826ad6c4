// Errors as values: every fallible operation returns an Error, or a Result<T>
// that holds either a value or an Error. The text is built once, where the
// failure is understood; callers prepend context with wrapped().
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace http {

// What went wrong, for tests and for the transport's retry decisions. The text
// is what users see; the kind never is.
enum class ErrorKind {
    none,
    invalid_url,      // a URL or Location that does not parse
    bad_request,      // unsupported scheme, no host, redirect limit, CGI proxy refusal
    network,          // lookup, connect, proxy connect, socket I/O
    timeout,          // a connect, handshake or CONNECT deadline passed
    tls,              // handshake or certificate failure
    protocol,         // a malformed or oversized response
    connection_lost,  // the connection ended before any byte of the response
    not_processed,    // the server says it did not process the request (HTTP/2 refusal)
    body,             // a failure while reading a body (truncated, corrupt gzip, reset stream)
};

class [[nodiscard]] Error {
public:
    Error() = default;
    Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    bool ok() const noexcept { return kind_ == ErrorKind::none; }
    ErrorKind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }

    // The same error with context in front: Error(network, "x").wrapped("dial: ") is "dial: x".
    Error wrapped(std::string_view prefix) const {
        std::string text(prefix);
        text += text_;
        return Error(kind_, std::move(text));
    }

private:
    ErrorKind kind_ = ErrorKind::none;
    std::string text_;
};

// Either a T or a failed Error. Construct from a value or from an Error that is not ok().
template <class T>
class [[nodiscard]] Result {
public:
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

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
