// Feeds arbitrary bytes to the HTTP/2 connection as the server's frames,
// after an empty SETTINGS frame that opens the server's side, and reads the
// response as the run would: two requests, each body to its end or its error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/h2/connection.h"
#include "tests/support/memory_stream.h"
#include "tests/support/read_to_end.h"
#include "tests/support/request_to.h"

namespace {

// The server's bytes in pieces of varying size, so that frames straddle reads.
std::vector<std::string> cut_unevenly(const std::string& bytes) {
    std::vector<std::string> pieces;
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t count = std::min(bytes.size() - offset, std::size_t{1} + offset % 4093);
        pieces.push_back(bytes.substr(offset, count));
        offset += count;
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char empty_settings[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
    std::string server_bytes(empty_settings, sizeof empty_settings);
    server_bytes.append(reinterpret_cast<const char*>(data), size);

    auto made =
        http::h2::make_connection(std::make_unique<http::test_support::MemoryStream>(cut_unevenly(server_bytes)));
    if (!made.ok()) {
        return 0;
    }
    http::Connection& connection = *made.value();
    const http::Request request =
        http::test_support::request_to("https://fuzz.test/", {{"Referer", "https://fuzz.test/from"}});

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto response = connection.round_trip(request);
        if (!response.ok()) {
            return 0;
        }
        // Each read consumes server bytes or ends, so the input bounds the drain.
        static_cast<void>(http::test_support::read_to_end(*response->body, 16384));
        response->body->close();
        if (!connection.reusable()) {
            return 0;
        }
    }
    return 0;
}
