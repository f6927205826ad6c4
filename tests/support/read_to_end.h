// Reads a body or a stream to its end, in pieces of a chosen size, keeping
// what arrived before an error: the one drain loop of the tests and fuzzers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "http/error.h"

namespace http::test_support {

struct ReadOutcome {
    std::string data;  // every byte read, up to the end or the error
    Error error;       // ok at a clean end
};

// `Source` is a Body or a Stream: read(buffer, size) gives a count, 0 at the end.
template <class Source>
ReadOutcome read_to_end(Source& source, std::size_t piece = 4096) {
    ReadOutcome outcome;
    std::vector<char> buffer(piece);
    for (;;) {
        Result<std::size_t> count = source.read(buffer.data(), buffer.size());
        if (!count.ok()) {
            outcome.error = count.error();
            return outcome;
        }
        if (count.value() == 0) {
            return outcome;
        }
        outcome.data.append(buffer.data(), count.value());
    }
}

}  // namespace http::test_support
