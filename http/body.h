// Response bodies are pulled: read() until it returns 0 (the end) or fails,
// then close(). Wrappers add behaviour to any body (gzip inflation here), and
// a body can be told what to do the moment it has its outcome (the
// transport's return of its connection to the pool).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "http/error.h"

namespace http {

// What a body does once, the moment it has its outcome (its end or a
// failure) or is closed, whichever comes first, after giving back what it
// holds. The body does not own it: it lives at least until body_ended(),
// which may dispose of it.
class AtBodyEnd {
public:
    virtual void body_ended() = 0;

protected:
    AtBodyEnd() = default;
    AtBodyEnd(const AtBodyEnd&) = default;
    AtBodyEnd& operator=(const AtBodyEnd&) = default;
    ~AtBodyEnd() = default;
};

// The contract every body keeps, written once here: the first outcome is final.
// - read() returns up to `size` bytes, 0 at the end; a read of 0 bytes reads nothing.
// - After the end every read returns 0 again; after an error, the same error.
// - close() gives up a body that has no outcome yet: every later read fails with
//   closed_body_error(). A body that already ended or failed keeps its outcome.
//   Closing twice is harmless; closing before the end gives up the rest of the
//   body (and, over HTTP/1.1, the connection).
// A kind of body supplies read_some() and, when it holds something to give back,
// release(); the outcome is kept here.
class Body {
public:
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    virtual ~Body() { tell_end(); }

    Result<std::size_t> read(char* buffer, std::size_t size) { return take(buffer, size, &Body::read_some); }

    // Reads like read() for a caller that keeps nothing of the body: the same
    // bytes are counted and checked, with the same outcome, but they may be
    // dropped without landing in `scratch` (bytes the connection holds already
    // are dropped where they lie, uncopied).
    Result<std::size_t> skip(char* scratch, std::size_t size) { return take(scratch, size, &Body::skip_some); }

    void close() {
        if (state_ == State::open) {
            state_ = State::closed;
        }
        release_now();
        tell_end();
    }

    // Calls `at_end` once the body has its outcome or is closed: right
    // after the read that brings the outcome (with the last bytes, when the
    // body knows its end then), or at close(), or at the latest when the body
    // is destroyed. By then the body has given back what it holds. `at_end`
    // must stay alive until that call.
    void call_at_end(AtBodyEnd& at_end) { at_end_ = &at_end; }

    // True once the body has reached its end and reads nothing more from its
    // connection, which can then carry another request: possibly already with
    // the read that returned the last bytes, before the read of 0. Lets the
    // transport hand a connection back without waiting for that read.
    bool ended() const { return state_ == State::ended; }

protected:
    Body() = default;

    // Reads up to `size` (> 0) bytes of a body that has no outcome yet; 0 is its end.
    virtual Result<std::size_t> read_some(char* buffer, std::size_t size) = 0;
    // read_some() for skip(): a kind of body that can drop bytes without
    // copying them does so here.
    virtual Result<std::size_t> skip_some(char* scratch, std::size_t size) { return read_some(scratch, size); }
    // Gives back what the body holds (a connection, an inner body); called once:
    // by the first close(), or earlier by release_now(). A kind of body that holds
    // something calls close() from its destructor, so that a body dropped without
    // close() gives it back too.
    virtual void release() {}
    // For a kind of body that gave back what it holds on its own: release()
    // has nothing left to do and is not called.
    void mark_released() { released_ = true; }
    // For read_some() of a body that has its outcome: what it holds goes back now.
    void release_now() {
        if (!released_) {
            released_ = true;
            release();
        }
    }

    // For read_some(): the end is known already with the bytes returned now.
    void end_here() { state_ = State::ended; }
    // For read_some(): the bytes returned now are good, the next read fails with `error`.
    void fail(Error error) {
        state_ = State::failed;
        failure_ = std::move(error);
    }

private:
    enum class State { open, ended, failed, closed };

    // read() and skip(), which differ only in the read of the kind of body.
    // Every path returns `count`, so that it is made where the caller receives it.
    Result<std::size_t> take(char* buffer, std::size_t size,
                             Result<std::size_t> (Body::*read_of_kind)(char*, std::size_t)) {
        const bool reads = state_ == State::open && size > 0;
        Result<std::size_t> count = reads ? (this->*read_of_kind)(buffer, size) : outcome();
        if (!reads) {
            return count;
        }
        if (!count.ok()) {
            fail(count.error());
        } else if (count.value() == 0) {
            state_ = State::ended;
        }
        if (state_ != State::open && at_end_ != nullptr) {
            release_now();
            tell_end();
        }
        return count;
    }

    void tell_end() {
        if (at_end_ != nullptr) {
            std::exchange(at_end_, nullptr)->body_ended();
        }
    }

    // What a read that reads nothing returns: 0 after the end (or for a read
    // of 0 bytes), the failure of a body that failed or was closed.
    Result<std::size_t> outcome() const {
        return state_ == State::open || state_ == State::ended ? Result<std::size_t>(std::size_t{0}) : failed_outcome();
    }
    // The outcome of a body that failed or was closed.
    Result<std::size_t> failed_outcome() const;

    State state_ = State::open;
    bool released_ = false;
    Error failure_;  // when failed
    AtBodyEnd* at_end_ = nullptr;
};

// What a read after close() fails with.
Error closed_body_error();

// A body with nothing in it.
std::unique_ptr<Body> make_empty_body();

// Inflates a gzip-encoded body (concatenated members included) while it is read,
// holding no more than one input chunk at a time. Corrupt data is a read error.
std::unique_ptr<Body> make_gzip_body(std::unique_ptr<Body> compressed);

}  // namespace http
