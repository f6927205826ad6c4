// Feeds arbitrary bytes to an HTTP/1.1 connection as the server's side of the
// exchange: round trips while the connection stays reusable, each body read to
// its end (inflated when it says gzip). Nothing may crash or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/h1.h"
#include "tests/support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks how the input is split into reads, so that every
    // parser meets its input cut at every place.
    const std::size_t piece = data[0] == 0 ? size : data[0];
    std::vector<std::string> chunks;
    for (std::size_t at = 1; at < size; at += piece) {
        chunks.emplace_back(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
    }
    auto connection = http::h1::make_connection(std::make_unique<http::testing::MemoryStream>(std::move(chunks)));

    http::Request request;
    request.scheme = "http";
    request.authority = "fuzz.test";
    request.path = "/";
    std::vector<char> buffer(piece % 2 == 0 ? 65536 : 100);
    // Each round trip consumes input, so the loop ends with it; the bound is a backstop.
    for (int exchange = 0; exchange < 100; ++exchange) {
        http::Result<http::Response> response = connection->round_trip(request);
        if (!response.ok()) {
            break;
        }
        std::unique_ptr<http::Body> body = std::move(response->body);
        if (const std::string* encoding = response->find_header("Content-Encoding");
            encoding != nullptr && http::header_name_equals(*encoding, "gzip")) {
            body = http::make_gzip_body(std::move(body));
        }
        for (;;) {
            http::Result<std::size_t> count = body->read(buffer.data(), buffer.size());
            if (!count.ok() || count.value() == 0) {
                break;
            }
        }
        body->close();
        if (!connection->reusable()) {
            break;
        }
    }
    return 0;
}
