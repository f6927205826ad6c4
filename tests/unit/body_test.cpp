// Gzip inflation over a scripted compressed body: good, concatenated, corrupt
// and truncated data, and the inner body's end and close. The contract every
// body keeps is in body_contract_test.cpp.
#include "http/body.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/read_to_end.h"

namespace http {
namespace {

using test_support::read_to_end;
using test_support::ReadOutcome;

// Compresses data into one complete gzip member. Adding 16 to MAX_WBITS makes zlib write a gzip
// header and trailer instead of its own wrapper, and deflateBound makes the output large enough
// for a single deflate call with Z_FINISH to reach Z_STREAM_END. The string is then cut to the
// bytes really produced.
std::string gzip(const std::string& data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Text that compresses well but not to nothing, larger than one input chunk once inflated.
std::string sample(std::size_t size) {
    std::string text;
    // Stepping by 7919 modulo 10007 scatters the numbers: i = 0, 1, 2 give 0, 7919, 5831. None
    // comes back before 10007 lines, so the text does not collapse into one repeated line.
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    }
    // The loop stops at or just past the size, so the last line may be cut short to make the
    // length exact.
    text.resize(size);
    return text;
}

// A compressed body served in pieces of `piece` bytes, ending cleanly or with an error.
class ScriptedBody final : public Body {
public:
    // Shared with the test, because the body itself is moved into the gzip body and can no longer
    // be asked.
    struct Record {
        bool reached_end = false;
        bool closed = false;
    };

    ScriptedBody(std::string data, std::size_t piece, std::shared_ptr<Record> record)
        : data_(std::move(data)), piece_(piece), record_(std::move(record)) {}

private:
    Result<std::size_t> read_some(char* buffer, std::size_t size) override {
        // The smallest of the three limits wins: 2500 bytes in pieces of 1000, read with a larger
        // buffer, come as 1000, 1000, 500 and then 0. Both size and piece_ must be above zero, or
        // a count of 0 would look like the end.
        const std::size_t count = std::min({size, piece_, data_.size() - served_});
        if (count == 0) {
            record_->reached_end = true;
        }
        data_.copy(buffer, count, served_);
        served_ += count;
        return count;
    }

    void release() override { record_->closed = true; }

    std::string data_;
    std::size_t piece_;
    std::size_t served_ = 0;
    std::shared_ptr<Record> record_;
};

TEST(BodyGzip, InflatesWholeAndConcatenatedMembersInAnyPieces) {
    const std::string first = sample(300000);
    const std::string second = "second member";
    struct Case {
        const char* name;
        std::string compressed;
        std::string expected;
    };
    // An empty member must not end the body while another follows, and input of no bytes at all
    // counts as a clean, empty body rather than a truncated one.
    const Case cases[] = {
        {"one member", gzip(first), first},
        {"two members", gzip(first) + gzip(second), first + second},
        {"member of nothing", gzip("") + gzip(second), second},
        {"no data at all", "", ""},
    };
    for (const Case& c : cases) {
        // One-byte pieces split the header and trailer across reads; the largest piece exceeds the
        // whole compressed input. The one-byte buffer makes inflated data wait between reads.
        for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
            for (std::size_t buffer_size : {1, 65536}) {
                SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + ", buffer " +
                             std::to_string(buffer_size));
                if (piece == 1 && c.expected.size() > 100000) {
                    continue;  // a large body byte by byte adds time and no coverage
                }
                auto record = std::make_shared<ScriptedBody::Record>();
                std::unique_ptr<Body> body =
                    make_gzip_body(std::make_unique<ScriptedBody>(c.compressed, piece, record));
                ReadOutcome inflated = read_to_end(*body, buffer_size);
                EXPECT_TRUE(inflated.error.ok()) << inflated.error.text();
                EXPECT_TRUE(inflated.data == c.expected);
                // The compressed body was read to its end before the final read returned.
                EXPECT_TRUE(record->reached_end);
                // Closing the gzip body has to reach the compressed body inside it, which notes
                // this in the shared record.
                body->close();
                EXPECT_TRUE(record->closed);
            }
        }
    }
}

TEST(BodyGzip, CorruptOrTruncatedDataIsAReadError) {
    const std::string good = gzip(sample(100000));
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x55;
    std::string bad_checksum = good;
    // The last eight bytes of a member are its checksum and then its length, four bytes each. The
    // sixth byte from the end is thus in the checksum: all data inflates and only the final check
    // fails.
    bad_checksum[bad_checksum.size() - 6] ^= 0x01;
    struct Case {
        const char* name;
        std::string compressed;
        std::string error;
    };
    // An empty error text means that only the "gzip: " prefix is checked, since the exact message
    // depends on what the flipped bits happen to break. Cutting four bytes removes just the length
    // field, which still counts as truncation.
    const Case cases[] = {
        {"not gzip", "plain text, not gzip", "gzip: incorrect header check"},
        {"flipped byte", flipped, ""},
        {"bad checksum", bad_checksum, "gzip: incorrect data check"},
        {"truncated", good.substr(0, good.size() - 4), "gzip: unexpected EOF"},
        {"cut in the header", good.substr(0, 5), "gzip: unexpected EOF"},
        {"garbage after a member", good + "junk", "gzip: incorrect header check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<ScriptedBody::Record>();
        std::unique_ptr<Body> body = make_gzip_body(std::make_unique<ScriptedBody>(c.compressed, 4096, record));
        ReadOutcome inflated = read_to_end(*body, 8192);
        ASSERT_FALSE(inflated.error.ok());
        EXPECT_EQ(inflated.error.kind(), ErrorKind::body);
        EXPECT_EQ(inflated.error.text().rfind("gzip: ", 0), 0u) << inflated.error.text();
        if (!c.error.empty()) {
            EXPECT_EQ(inflated.error.text(), c.error);
        }
        char byte = 0;
        Result<std::size_t> again = body->read(&byte, 1);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().text(), inflated.error.text());
    }
}

TEST(BodyGzip, WhatInflatedBeforeCorruptDataIsTheSameWhateverTheReadSizes) {
    std::string damaged = gzip(sample(100000));
    damaged[damaged.size() * 3 / 4] ^= 0x55;
    std::vector<ReadOutcome> outcomes;
    // The size serves both as the piece of compressed input and as the read size, so a run in tiny
    // steps is compared with one in huge steps.
    for (std::size_t size : {std::size_t{7}, std::size_t{1} << 20}) {
        auto record = std::make_shared<ScriptedBody::Record>();
        std::unique_ptr<Body> body = make_gzip_body(std::make_unique<ScriptedBody>(damaged, size, record));
        outcomes.push_back(read_to_end(*body, size));
    }
    EXPECT_FALSE(outcomes[0].error.ok());
    EXPECT_EQ(outcomes[0].error.text(), outcomes[1].error.text());
    // Without this, two runs that both lost everything before the damage would pass as equal.
    EXPECT_GT(outcomes[0].data.size(), 0u);
    EXPECT_EQ(outcomes[0].data.size(), outcomes[1].data.size());
    EXPECT_TRUE(outcomes[0].data == outcomes[1].data);
}

// Each gzip body inflates with the state the one before it left (kept for
// the next body): whatever that one ended in, the next starts afresh.
TEST(BodyGzip, ABodyAfterOneThatEndedAnyWayInflatesWhole) {
    const std::string text = sample(200000);
    const std::string good = gzip(text);
    std::string corrupt = good;
    corrupt[corrupt.size() / 2] ^= 0x55;
    for (const bool corrupt_first : {false, true}) {
        SCOPED_TRACE(corrupt_first ? "after corrupt data" : "after a body closed inside a member");
        auto record = std::make_shared<ScriptedBody::Record>();
        std::unique_ptr<Body> first =
            make_gzip_body(std::make_unique<ScriptedBody>(corrupt_first ? corrupt : good, 1000, record));
        char piece[100];
        // The damage lies halfway through the compressed data, so the first 100 bytes inflate even
        // in the corrupt case. In the other case this is the only read, leaving the body inside
        // its member.
        ASSERT_TRUE(first->read(piece, sizeof piece).ok());
        if (corrupt_first) {
            EXPECT_FALSE(read_to_end(*first, 8192).error.ok());
        }
        // The first body must be gone before the next is made, or it would still hold the state
        // that the next one is meant to take over.
        first.reset();
        std::unique_ptr<Body> next = make_gzip_body(std::make_unique<ScriptedBody>(good, 4096, record));
        ReadOutcome inflated = read_to_end(*next, 8192);
        EXPECT_TRUE(inflated.error.ok()) << inflated.error.text();
        EXPECT_TRUE(inflated.data == text);
    }
}

// A failure of the compressed body keeps its own kind and text, with no "gzip: " prefix, so
// callers can tell a broken connection from corrupt data.
TEST(BodyGzip, InnerErrorPassesThrough) {
    class FailingBody final : public Body {
        Result<std::size_t> read_some(char*, std::size_t) override {
            return Error(ErrorKind::network, "connection reset");
        }
    };
    std::unique_ptr<Body> body = make_gzip_body(std::make_unique<FailingBody>());
    ReadOutcome inflated = read_to_end(*body, 100);
    EXPECT_EQ(inflated.error.kind(), ErrorKind::network);
    EXPECT_EQ(inflated.error.text(), "connection reset");
}

}  // namespace
}  // namespace http
