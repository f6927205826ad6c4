// Feeds arbitrary bytes to the HTTP/2 connection as the server's frames,
// after an empty SETTINGS frame that opens the server's side, and reads the
// response as the run would: two requests, each body to its end or its error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "http/h2.h"

namespace {

// The server's bytes, handed out in reads of varying size; writes are dropped.
class ReplayStream final : public http::Stream {
public:
    explicit ReplayStream(std::string bytes) : bytes_(std::move(bytes)) {}

    http::Result<std::size_t> read(char* buffer, std::size_t size) override {
        // Cut reads at odd places so that frames straddle them.
        const std::size_t count = std::min({size, bytes_.size() - offset_, std::size_t{1} + offset_ % 4093});
        std::memcpy(buffer, bytes_.data() + offset_, count);
        offset_ += count;
        return count;
    }
    http::Error write(const char*, std::size_t) override { return {}; }
    void set_deadline(http::Deadline) override {}
    bool readable_now() const override { return false; }

private:
    std::string bytes_;
    std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char empty_settings[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
    std::string server_bytes(empty_settings, sizeof empty_settings);
    server_bytes.append(reinterpret_cast<const char*>(data), size);

    auto made = http::h2::make_connection(std::make_unique<ReplayStream>(std::move(server_bytes)));
    if (!made.ok()) {
        return 0;
    }
    http::Connection& connection = *made.value();
    http::Request request;
    request.scheme = "https";
    request.authority = "fuzz.test";
    request.path = "/";
    request.headers = {{"Referer", "https://fuzz.test/from"}};

    char buffer[16384];
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto response = connection.round_trip(request);
        if (!response.ok()) {
            return 0;
        }
        // Each read consumes server bytes or ends, so the input bounds the loop.
        for (;;) {
            auto got = response->body->read(buffer, sizeof buffer);
            if (!got.ok() || got.value() == 0) {
                break;
            }
        }
        response->body->close();
        if (!connection.reusable()) {
            return 0;
        }
    }
    return 0;
}
