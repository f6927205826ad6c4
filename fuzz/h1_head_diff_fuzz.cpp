// Differential fuzzing of the HTTP/1.1 head parser against the one it
// replaced (kept in h1_head_diff_old/, as it was, for that alone): on every
// input, offered whole and in pieces, both give the same verdict (complete,
// failed with the same error, or in need of more), the same status line and
// fields, the same framing facts and the same errors at the stream's end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/h1_head_diff_old/fields.cpp"
#include "fuzz/h1_head_diff_old/parser.cpp"
#include "fuzz/h1_head_diff_old/response_values.cpp"
#include "http/h1/parser.h"

namespace http::h1 {
namespace {

using LegacyHeadParser = old_h1::HeadParser;

bool same_framing(const FramingFields& a, const old_h1::FramingFields& b) {
    return static_cast<int>(a.content_length.state()) == static_cast<int>(b.content_length.state()) &&
           (a.content_length.state() != ContentLength::State::valid ||
            a.content_length.value() == b.content_length.value()) &&
           a.transfer_encoding_fields == b.transfer_encoding_fields && a.transfer_codings == b.transfer_codings &&
           a.first_coding_chunked == b.first_coding_chunked && a.connection_close == b.connection_close &&
           a.connection_keep_alive == b.connection_keep_alive &&
           a.content_encoding_fields == b.content_encoding_fields && a.first_encoding_gzip == b.first_encoding_gzip;
}

// Both parsers offered the same growing prefixes: the same answer to each.
template <class Parser>
struct Run {
    Parser parser;
    decltype(std::declval<Parser&>().parse({})) progress;
};

void compare(std::string_view input, std::size_t step, bool after_interim) {
    Run<HeadParser> now{after_interim ? HeadParser::after_interim() : HeadParser(), {}};
    Run<LegacyHeadParser> before{after_interim ? LegacyHeadParser::after_interim() : LegacyHeadParser(), {}};
    for (std::size_t offered = step == 0 ? input.size() : 0;; offered = std::min(input.size(), offered + step)) {
        const std::string buffer(input.substr(0, offered));
        now.progress = now.parser.parse(buffer);
        before.progress = before.parser.parse(buffer);
        if (now.progress.complete != before.progress.complete || now.progress.consumed != before.progress.consumed ||
            now.progress.error.kind() != before.progress.error.kind() ||
            now.progress.error.text() != before.progress.error.text()) {
            std::abort();
        }
        if (now.progress.failed()) {
            return;
        }
        if (now.progress.complete) {
            const ResponseHead& a = now.parser.head();
            const old_h1::ResponseHead& b = before.parser.head();
            if (a.version_major != b.version_major || a.version_minor != b.version_minor || a.status != b.status ||
                a.reason != b.reason || a.size != b.size || a.fields.size() != b.fields.size() ||
                !same_framing(a.framing, b.framing)) {
                std::abort();
            }
            auto field = b.fields.begin();
            for (const Field mine : a.fields) {
                const auto theirs = *field;
                if (mine.name != theirs.name || mine.value != theirs.value) {
                    std::abort();
                }
                ++field;
            }
            return;
        }
        const Error failure(ErrorKind::network, "reset");
        if (now.parser.end_of_stream().text() != before.parser.end_of_stream().text() ||
            now.parser.end_of_stream().kind() != before.parser.end_of_stream().kind() ||
            now.parser.read_failed(failure).kind() != before.parser.read_failed(failure).kind()) {
            std::abort();
        }
        if (offered == input.size()) {
            return;
        }
    }
}

}  // namespace
}  // namespace http::h1

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Whole, a byte at a time, and in pieces of a size the input picks.
    const std::size_t steps[] = {0, 1, size == 0 ? std::size_t{1} : std::size_t{2} + data[0] % 61};
    for (const std::size_t step : steps) {
        http::h1::compare(input, step, false);
    }
    http::h1::compare(input, 0, true);
    http::h1::compare(input, steps[2], true);
    return 0;
}
