// The outcome every body keeps, and the bodies that wrap no connection: the
// empty body, and gzip inflation over any body, streamed through one reused
// input chunk so that no body is ever held whole.
#include "http/body.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "http/recycled.h"

namespace http {
namespace {

class EmptyBody final : public Body, public RecycledAllocation<EmptyBody> {
public:
    EmptyBody() { end_here(); }

private:
    Result<std::size_t> read_some(char*, std::size_t) override { return std::size_t{0}; }
};

// The compressed body is read this much at a time.
constexpr std::size_t gzip_input_chunk = std::size_t{64} * 1024;

// zlib's state, with its window, and the input chunk: made for the first gzip
// body and reset for each one after it (recycled.h).
struct Inflater {
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (initialized) {
            inflateEnd(&zlib);
        }
    }

    // Starts inflating a gzip member; false when zlib cannot.
    bool start_member() {
        const int status = initialized ? inflateReset(&zlib) : inflateInit2(&zlib, 16 + MAX_WBITS);
        initialized = initialized || status == Z_OK;
        return status == Z_OK;
    }

    z_stream zlib{};
    bool initialized = false;
    std::unique_ptr<char[]> input = std::make_unique<char[]>(gzip_input_chunk);
};

// Inflates gzip members one after another until the compressed body ends. Bytes
// after a member that do not start another gzip member are corrupt data: an
// error, not silently dropped. The compressed body is always read to its end
// before the final read returns 0, so its connection is released in time.
class GzipBody final : public Body, public RecycledAllocation<GzipBody> {
public:
    explicit GzipBody(std::unique_ptr<Body> compressed)
        : compressed_(std::move(compressed)), inflater_(Spare<Inflater>::take()), zlib_(inflater_->zlib) {
        // Nothing of the last body's stream is left to read.
        zlib_.avail_in = 0;
    }

    ~GzipBody() override { Spare<Inflater>::give_back(std::move(inflater_)); }

private:
    void release() override { compressed_->close(); }

    // Produces at least one byte, or 0 once the compressed body ended after a complete member.
    Result<std::size_t> read_some(char* buffer, std::size_t size) override {
        for (;;) {
            if (in_member_ || zlib_.avail_in > 0) {
                Error error = start_member_if_needed();
                if (!error.ok()) {
                    return error;
                }
                zlib_.next_out = reinterpret_cast<Bytef*>(buffer);
                zlib_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
                const int status = inflate(&zlib_, Z_NO_FLUSH);
                const std::size_t produced = static_cast<std::size_t>(reinterpret_cast<char*>(zlib_.next_out) - buffer);
                if (status == Z_STREAM_END) {
                    in_member_ = false;
                } else if (status != Z_OK && status != Z_BUF_ERROR) {
                    Error corrupt(ErrorKind::body,
                                  std::string("gzip: ") + (zlib_.msg != nullptr ? zlib_.msg : "corrupt data"));
                    if (produced == 0) {
                        return corrupt;
                    }
                    // What inflated before the damage is delivered; the next read fails.
                    fail(std::move(corrupt));
                }
                if (produced > 0) {
                    return produced;
                }
                if (zlib_.avail_in > 0) {
                    continue;
                }
            }
            Result<std::size_t> count = compressed_->read(inflater_->input.get(), gzip_input_chunk);
            if (!count.ok()) {
                return count.error();
            }
            if (count.value() == 0) {
                if (in_member_) {
                    return unexpected_eof(ErrorKind::body).wrapped("gzip: ");
                }
                return std::size_t{0};
            }
            zlib_.next_in = reinterpret_cast<Bytef*>(inflater_->input.get());
            zlib_.avail_in = static_cast<uInt>(count.value());
        }
    }

    Error start_member_if_needed() {
        if (in_member_) {
            return {};
        }
        if (!inflater_->start_member()) {
            return Error(ErrorKind::body, "gzip: cannot start inflating");
        }
        in_member_ = true;
        return {};
    }

    std::unique_ptr<Body> compressed_;
    std::unique_ptr<Inflater> inflater_;
    z_stream& zlib_;          // the inflater's
    bool in_member_ = false;  // inside a gzip member: the compressed body must not end here
};

}  // namespace

Result<std::size_t> Body::failed_outcome() const {
    if (state_ == State::failed) {
        return failure_;
    }
    return closed_body_error();
}

Error closed_body_error() {
    return Error(ErrorKind::misuse, "read on closed response body");
}

std::unique_ptr<Body> make_empty_body() {
    return std::make_unique<EmptyBody>();
}

std::unique_ptr<Body> make_gzip_body(std::unique_ptr<Body> compressed) {
    return std::make_unique<GzipBody>(std::move(compressed));
}

}  // namespace http
