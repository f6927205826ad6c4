// Feeds arbitrary bytes to the gzip body as a compressed response body:
// concatenated members, bytes after them, streams cut short. The outcome must
// not depend on where the body's reads are cut or on the reader's buffer size,
// and a body that ends cleanly has read its source to the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "http/body.h"

namespace {

// Inflating stops here: a few bytes of input can stand for gigabytes.
constexpr std::size_t max_inflated = 1 << 20;

// The compressed bytes, `piece` at a time.
class PieceBody final : public http::Body {
public:
    PieceBody(std::string_view bytes, std::size_t piece, bool& drained)
        : bytes_(bytes), piece_(piece), drained_(drained) {}

private:
    http::Result<std::size_t> read_some(char* buffer, std::size_t size) override {
        const std::size_t count = std::min({size, piece_, bytes_.size() - offset_});
        std::memcpy(buffer, bytes_.data() + offset_, count);
        offset_ += count;
        drained_ = drained_ || count == 0;
        return count;
    }

    std::string_view bytes_;
    std::size_t piece_;
    std::size_t offset_ = 0;
    bool& drained_;
};

struct Outcome {
    std::string inflated;  // at most max_inflated bytes
    bool ended = false;    // a read returned 0
    std::string error;     // the read error, if one ended it
};

Outcome inflate(std::string_view compressed, std::size_t piece, std::size_t buffer_size) {
    bool drained = false;
    std::unique_ptr<http::Body> body = http::make_gzip_body(std::make_unique<PieceBody>(compressed, piece, drained));
    auto buffer = std::make_unique<char[]>(buffer_size);
    Outcome outcome;
    while (outcome.inflated.size() < max_inflated) {
        http::Result<std::size_t> count = body->read(buffer.get(), buffer_size);
        if (!count.ok()) {
            outcome.error = count.error().text();
            break;
        }
        if (count.value() == 0) {
            outcome.ended = true;
            if (!drained) {
                __builtin_trap();  // its connection would not go back in time
            }
            break;
        }
        if (count.value() > buffer_size) {
            __builtin_trap();
        }
        outcome.inflated.append(buffer.get(), count.value());
    }
    body->close();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the cuts and the reader's buffer; the rest is the body.
    const std::size_t piece = 1 + data[0] % 64;
    const std::size_t buffer_size = 1 + data[1] * 37;
    const std::string_view compressed(reinterpret_cast<const char*>(data) + 2, size - 2);

    const Outcome cut = inflate(compressed, piece, buffer_size);
    const Outcome whole = inflate(compressed, compressed.size() + 1, 64 * 1024);
    const std::size_t common = std::min(cut.inflated.size(), whole.inflated.size());
    if (std::string_view(cut.inflated).substr(0, common) != std::string_view(whole.inflated).substr(0, common)) {
        __builtin_trap();
    }
    const bool both_finished = (cut.ended || !cut.error.empty()) && (whole.ended || !whole.error.empty());
    if (both_finished &&
        (cut.inflated.size() != whole.inflated.size() || cut.ended != whole.ended || cut.error != whole.error)) {
        __builtin_trap();
    }
    return 0;
}
