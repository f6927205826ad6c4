// Feeds arbitrary bytes as a server's responses on one HTTP/1.1 connection.
// Two oracles: the parser, offered the bytes whole and in pieces, gives the
// same responses either way; and a connection that is left reusable after a
// response has consumed its input exactly up to where the parser ended that
// response. Nothing may crash or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/h1/connection.h"
#include "tests/support/h1_replay.h"
#include "tests/support/memory_stream.h"
#include "tests/support/read_to_end.h"
#include "tests/support/request_to.h"

namespace {

// Each round trip consumes input, so input bounds the exchanges; this is a backstop.
constexpr std::size_t max_exchanges = 100;

// A final response as the parser sees it.
struct Message {
    int status = 0;
    std::size_t end = 0;  // where its body ended in the input
    bool reusable = false;

    bool operator==(const Message&) const = default;
};

// The responses in `input`, offered to the parsers in prefixes growing by
// `step` bytes (0: whole), up to the first that fails or leaves the connection
// unusable. Interim responses are skipped as the connection skips them.
std::vector<Message> replay_responses(std::string_view input, std::size_t step) {
    std::vector<Message> messages;
    std::size_t at = 0;
    while (messages.size() < max_exchanges) {
        const http::test_support::HeadReplay head = http::test_support::replay_final_head(input.substr(at), step);
        if (!head.error.ok() || !head.plan->ok()) {
            return messages;
        }
        at += head.size;
        const http::h1::BodyPlan& plan = head.plan->value();
        Message message{head.status, at, plan.keep_alive};
        switch (plan.framing) {
        case http::h1::Framing::none:
            break;
        case http::h1::Framing::length:
            if (static_cast<std::uint64_t>(plan.length) > input.size() - at) {
                return messages;
            }
            message.end += static_cast<std::size_t>(plan.length);
            break;
        case http::h1::Framing::chunked: {
            const http::test_support::ChunkedReplay body = http::test_support::replay_chunked(input.substr(at), step);
            if (!body.error.ok() || body.truncated) {
                return messages;
            }
            message.end += body.consumed;
            break;
        }
        case http::h1::Framing::until_close:
            message.end = input.size();
            message.reusable = false;
            break;
        }
        messages.push_back(message);
        if (!message.reusable) {
            return messages;
        }
        at = message.end;
    }
    return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the size of the pieces, for the parser and for the
    // connection's reads, so that every parser meets its input cut everywhere.
    const std::size_t piece = data[0] == 0 ? size : data[0];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<Message> messages = replay_responses(input, 0);
    if (replay_responses(input, piece) != messages) {
        __builtin_trap();
    }

    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        chunks.emplace_back(input.substr(at, piece));
    }
    auto stream = std::make_unique<http::test_support::MemoryStream>(std::move(chunks));
    const auto record = stream->record();
    auto connection = http::h1::make_connection(std::move(stream));
    const http::Request request = http::test_support::request_to("http://fuzz.test/");
    for (std::size_t exchange = 0; exchange < max_exchanges; ++exchange) {
        http::Result<http::Response> response = connection->round_trip(request);
        if (!response.ok()) {
            break;
        }
        (void)http::test_support::read_to_end(*response->body, piece % 2 == 0 ? 65536 : 100);
        response->body->close();
        if (!connection->reusable()) {
            break;
        }
        // Reusable: the connection holds nothing unread, so what the stream
        // served is exactly what this response and those before it took.
        if (exchange >= messages.size() || !messages[exchange].reusable ||
            messages[exchange].status != response->status || messages[exchange].end != record->bytes_read) {
            __builtin_trap();
        }
    }
    return 0;
}
