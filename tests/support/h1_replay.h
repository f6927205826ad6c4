// Replays bytes into the HTTP/1.1 parsers as a connection would, offered whole
// or in prefixes growing by a step, each prefix in a fresh buffer (as a
// growing read buffer moves): for the unit tables and the fuzz target, which
// check that every split gives the same result.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/h1/parser.h"

namespace http::test_support {

// What the head parser made of an input followed by the end of the stream.
struct HeadReplay {
    Error error;
    int status = 0;
    int version_major = 0;
    int version_minor = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t size = 0;                      // of the head
    std::optional<Result<h1::BodyPlan>> plan;  // of a complete head

    bool operator==(const HeadReplay& other) const {
        return error.kind() == other.error.kind() && error.text() == other.error.text() && status == other.status &&
               version_major == other.version_major && version_minor == other.version_minor && reason == other.reason &&
               fields == other.fields && size == other.size && same_plan(other.plan);
    }

private:
    bool same_plan(const std::optional<Result<h1::BodyPlan>>& other) const {
        if (!plan || !other) {
            return plan.has_value() == other.has_value();
        }
        if (!plan->ok() || !other->ok()) {
            return plan->ok() == other->ok() && plan->error().text() == other->error().text();
        }
        const h1::BodyPlan& a = plan->value();
        const h1::BodyPlan& b = other->value();
        return a.framing == b.framing && a.length == b.length && a.keep_alive == b.keep_alive;
    }
};

// Offers `input` to a head parser in prefixes growing by `step` bytes (0:
// whole); `after_interim` when an interim response came before it.
inline HeadReplay replay_head(std::string_view input, std::size_t step, bool after_interim = false) {
    h1::HeadParser parser = after_interim ? h1::HeadParser::after_interim() : h1::HeadParser();
    HeadReplay replay;
    for (std::size_t offered = step == 0 ? input.size() : 0;; offered = std::min(input.size(), offered + step)) {
        const std::string buffer(input.substr(0, offered));
        const h1::Progress progress = parser.parse(buffer);
        if (progress.failed()) {
            replay.error = progress.error;
            return replay;
        }
        if (progress.complete) {
            const h1::ResponseHead& head = parser.head();
            replay.status = head.status;
            replay.version_major = head.version_major;
            replay.version_minor = head.version_minor;
            replay.reason = head.reason;
            for (const Field field : head.fields) {
                replay.fields.emplace_back(field.name, field.value);
            }
            replay.size = progress.consumed;
            replay.plan = h1::plan_body(head);
            return replay;
        }
        if (offered == input.size()) {
            replay.error = parser.end_of_stream();
            return replay;
        }
    }
}

// Like replay_head, past the interim (1xx but 101) heads before the final
// one, as the connection skips them; `size` counts them too.
inline HeadReplay replay_final_head(std::string_view input, std::size_t step) {
    for (std::size_t skipped = 0;;) {
        HeadReplay head = replay_head(input.substr(skipped), step, skipped > 0);
        const bool interim = head.status >= 100 && head.status <= 199 && head.status != 101;
        if (!head.error.ok() || !head.plan->ok() || !interim) {
            head.size += skipped;
            return head;
        }
        skipped += head.size;
    }
}

// What the chunked decoder made of a body followed by the end of the stream,
// the caller's part (moving the data) played as the connection plays it.
struct ChunkedReplay {
    std::string data;
    Error error;
    bool truncated = false;  // the input ended before the body did
    std::size_t consumed = 0;

    bool operator==(const ChunkedReplay& other) const {
        return data == other.data && error.text() == other.error.text() && truncated == other.truncated &&
               consumed == other.consumed;
    }
};

// Offers `input` to a chunked decoder in prefixes growing by `step` bytes (0: whole).
inline ChunkedReplay replay_chunked(std::string_view input, std::size_t step) {
    h1::ChunkedDecoder decoder;
    ChunkedReplay replay;
    std::size_t offered = step == 0 ? input.size() : 0;
    for (;;) {
        const std::string buffer(input.substr(replay.consumed, offered - replay.consumed));
        if (decoder.data_left() > 0 && !buffer.empty()) {
            const std::size_t taken =
                std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(decoder.data_left()));
            replay.data.append(buffer, 0, taken);
            replay.consumed += taken;
            decoder.data_taken(taken);
            continue;
        }
        const h1::Progress progress = decoder.parse(buffer);
        replay.consumed += progress.consumed;
        if (progress.failed()) {
            replay.error = progress.error;
            return replay;
        }
        if (decoder.ended()) {
            return replay;
        }
        if (progress.complete && replay.consumed < offered) {
            continue;
        }
        if (offered == input.size()) {
            replay.truncated = true;
            return replay;
        }
        offered = std::min(input.size(), offered + step);
    }
}

}  // namespace http::test_support
