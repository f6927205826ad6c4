// The HTTP/2 connection against a server-side nghttp2 session joined to it in
// memory: each client read runs the server on what the client wrote, so the
// tests are single-threaded and every exchange is deterministic.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/h2/connection.h"
#include "tests/support/memory_stream.h"
#include "tests/support/read_to_end.h"
#include "tests/support/request_heads.h"
#include "tests/support/request_to.h"

namespace http::h2 {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The methods that answer only queue frames in the nghttp2 session. They become bytes when the
// client reads, through deliver() and serve(). The session and the client's end both keep the
// address of this object, so it can be neither copied nor moved.
class FakeServer {
public:
    FakeServer() {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
        nghttp2_option* option = nullptr;
        nghttp2_option_new(&option);
        // By default nghttp2 sends no head whose worst-case encoded size is over 64 KiB.
        nghttp2_option_set_max_send_header_block_length(option, std::size_t{16} * 1024 * 1024);
        // The session keeps its own copies of the callbacks and the options, so both can be
        // deleted right after this. The last but one argument comes back as user_data in every
        // callback.
        nghttp2_session_server_new2(&session_, callbacks, this, option);
        nghttp2_option_del(option);
        nghttp2_session_callbacks_del(callbacks);
        // A server must send SETTINGS as its first frame. Queued here, it goes ahead of any
        // response.
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    ~FakeServer() { nghttp2_session_del(session_); }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // The client's side of the connection. Reading runs the server; when the
    // server has nothing to send, the connection ends.
    std::unique_ptr<net::Stream> client_end() {
        class ClientEnd final : public net::Stream {
        public:
            explicit ClientEnd(FakeServer& server) : server_(server) {}
            // A local class of a member function has that function's access rights, so it may call
            // the private deliver().
            Result<std::size_t> read(char* buffer, std::size_t size) override { return server_.deliver(buffer, size); }
            Error write(const char* data, std::size_t size) override {
                // Writing only records the bytes. The server acts on them at the client's next
                // read, so a frame written last of all stays unseen until something reads again.
                server_.received.append(data, size);
                return {};
            }
            void set_deadline(Deadline) override {}
            // False even when frames are queued, so whatever the server sent to an idle connection
            // is found by the next read and not before.
            bool readable_now() const override { return false; }

        private:
            FakeServer& server_;
        };
        return std::make_unique<ClientEnd>(*this);
    }

    // Queues a response; `end` false leaves the body open after `body`.
    void respond(std::int32_t stream_id, const Fields& fields, std::string body, bool end = true) {
        // Stored before the submit, because read_body() looks the body up by stream id once
        // nghttp2 starts to send it.
        bodies_[stream_id] = BodySource{std::move(body), 0, end};
        nghttp2_data_provider provider{};
        // A provider is passed even for an empty body, so the HEADERS frame does not end the
        // stream. With `end` true, an empty DATA frame carrying END_STREAM does that.
        provider.read_callback = read_body;
        std::vector<nghttp2_nv> nva = to_nva(fields);
        nghttp2_submit_response(session_, stream_id, nva.data(), nva.size(), &provider);
    }
    void interim(std::int32_t stream_id, const Fields& fields) {
        std::vector<nghttp2_nv> nva = to_nva(fields);
        // Without the END_STREAM flag the stream stays open for the final head. This must
        // therefore be called before respond() for the same stream.
        nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, stream_id, nullptr, nva.data(), nva.size(), nullptr);
    }
    void reset(std::int32_t stream_id, std::uint32_t code) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, code);
    }
    // Streams numbered above last_stream_id count as not processed, so 0 disowns the first request
    // and 1 accepts it.
    void goaway(std::int32_t last_stream_id, std::uint32_t code) {
        nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, last_stream_id, code, nullptr, 0);
    }
    // A count of 0 forbids the client to open further streams, while streams already open go on.
    void max_concurrent_streams(std::uint32_t count) {
        const nghttp2_settings_entry entry{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, count};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &entry, 1);
    }
    void ping() { nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr); }

    // Called when a request's head has arrived; answers it.
    std::function<void(FakeServer&, std::int32_t stream_id)> on_request;
    // Called once, when the client reads and nothing is queued for it.
    std::function<void(FakeServer&)> when_idle;

    std::string received;                                  // every byte the client wrote
    std::vector<Fields> requests;                          // the fields of each request, in order
    std::map<std::int32_t, std::uint32_t> closed_streams;  // stream id to error code

private:
    // `offset` is how much of `data` has been handed to nghttp2. With `end` false, the end of the
    // data does not end the stream.
    struct BodySource {
        std::string data;
        std::size_t offset;
        bool end;
    };

    // The entries point into `fields`, which must stay alive until the submit call returns. With
    // no flags set, nghttp2 copies names and values during that call, so nothing has to live
    // longer. The casts are needed because nghttp2_nv has no const pointers.
    static std::vector<nghttp2_nv> to_nva(const Fields& fields) {
        std::vector<nghttp2_nv> nva;
        for (const auto& [name, value] : fields) {
            nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                           reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                           NGHTTP2_NV_FLAG_NONE});
        }
        return nva;
    }

    // Gives the client at most `size` of the queued bytes. With 100 bytes queued and a buffer of
    // 60, the first call returns 60 and the next one 40. A return of 0 is the end of the
    // connection.
    Result<std::size_t> deliver(char* buffer, std::size_t size) {
        serve();
        if (to_client_offset_ == to_client_.size() && when_idle) {
            // The callback is taken out before it runs, so it cannot run a second time. What it
            // submits is still inside nghttp2, and the serve() that follows turns it into bytes
            // for this same read.
            std::exchange(when_idle, nullptr)(*this);
            serve();
        }
        // If the server still has nothing to say, this is 0 and the client sees the connection
        // close.
        const std::size_t count = std::min(size, to_client_.size() - to_client_offset_);
        std::memcpy(buffer, to_client_.data() + to_client_offset_, count);
        to_client_offset_ += count;
        return count;
    }

    // Runs the server on what the client wrote and queues what it answers.
    void serve() {
        // The buffer is emptied only when all of it has been delivered. Otherwise new frames are
        // appended behind the unread part and the offset stays valid.
        if (to_client_offset_ == to_client_.size()) {
            to_client_.clear();
            to_client_offset_ = 0;
        }
        // `received` keeps every byte for the tests to inspect, so fed_ marks where the part new
        // to the session begins. Feeding old bytes again would break the protocol state.
        if (fed_ < received.size()) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(received.data()) + fed_;
            EXPECT_GE(nghttp2_session_mem_recv(session_, data, received.size() - fed_), 0);
            fed_ = received.size();
        }
        const std::uint8_t* data = nullptr;
        // Each call yields a chunk that is valid only until the next call, so it is copied at
        // once. The loop ends at 0, when nothing more may be sent now: the rest of a large body
        // waits here until the client's WINDOW_UPDATE has been fed in.
        for (ssize_t length; (length = nghttp2_session_mem_send(session_, &data)) > 0;) {
            to_client_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        }
    }

    static FakeServer& self(void* user_data) { return *static_cast<FakeServer*>(user_data); }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame*, void* user_data) {
        // Opens the entry that on_header() then fills through back(). This works because HTTP/2
        // allows no other frame between the parts of one header block.
        self(user_data).requests.emplace_back();
        return 0;
    }
    static int on_header(nghttp2_session*, const nghttp2_frame*, const std::uint8_t* name, std::size_t name_length,
                         const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user_data) {
        self(user_data).requests.back().emplace_back(std::string(reinterpret_cast<const char*>(name), name_length),
                                                     std::string(reinterpret_cast<const char*>(value), value_length));
        return 0;
    }
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        FakeServer& server = self(user_data);
        // nghttp2 reports a HEADERS frame here after its whole header block has been decoded, so
        // the entry in `requests` is complete. The handler runs inside nghttp2_session_mem_recv,
        // where submitting is allowed because it only queues. The sending loop in serve() comes
        // afterwards.
        if (frame->hd.type == NGHTTP2_HEADERS && server.on_request) {
            server.on_request(server, frame->hd.stream_id);
        }
        return 0;
    }
    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t code, void* user_data) {
        // Records the error code of a reset by either side. A stream that ended normally is
        // recorded with code 0.
        self(user_data).closed_streams[stream_id] = code;
        return 0;
    }
    // Called by nghttp2 for each DATA frame, with `length` already limited by the frame size and
    // the flow-control windows.
    static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source*, void* user_data) {
        BodySource& source = self(user_data).bodies_[stream_id];
        const std::size_t count = std::min(length, source.data.size() - source.offset);
        std::copy_n(source.data.data() + source.offset, count, buffer);
        source.offset += count;
        if (source.offset == source.data.size()) {
            if (!source.end) {
                // With "partial" and `end` false, the first call returns 7 without the EOF flag
                // and the next returns NGHTTP2_ERR_DEFERRED. That suspends the body, and since
                // nothing here resumes it, the server falls idle and when_idle gets its turn.
                return count > 0 ? static_cast<ssize_t>(count) : ssize_t{NGHTTP2_ERR_DEFERRED};
            }
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        }
        return static_cast<ssize_t>(count);
    }

    nghttp2_session* session_ = nullptr;
    std::string to_client_;
    // Start of the part of to_client_ that the client has not read yet.
    std::size_t to_client_offset_ = 0;
    // Count of bytes of `received` already given to the session.
    std::size_t fed_ = 0;
    std::map<std::int32_t, BodySource> bodies_;
};

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The letters begin a, h, o, v, c and would repeat every 26 bytes. The added i / 4096
        // shifts the sequence by one letter in each 4096-byte block, so a lost, doubled or swapped
        // block changes the text instead of matching by chance.
        text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    return text;
}

// The whole body, or the error that ended it first.
Result<std::string> read_all(Body& body, std::size_t piece) {
    http::test_support::ReadOutcome outcome = http::test_support::read_to_end(body, piece);
    if (!outcome.error.ok()) {
        // The data read before the error is dropped.
        return outcome.error;
    }
    return std::move(outcome.data);
}

class H2Test : public ::testing::Test {
protected:
    void SetUp() override {
        Result<std::unique_ptr<Connection>> made = make_connection(server.client_end());
        ASSERT_TRUE(made.ok()) << made.error().text();
        connection = std::move(made.value());
    }

    // Sends the current `request` anew on each call, so a test may change it first.
    Result<Response> get() { return connection->round_trip(request); }

    FakeServer server;  // declared first: it outlives the connection
    std::unique_ptr<Connection> connection;
    Request request = test_support::request_to("https://example.test:8443/a/b?c=d");
};

TEST_F(H2Test, PrefaceIsMagicSettingsInOrderThenConnectionWindowUpdate) {
    // A frame header has nine bytes: length in three, type, flags, and stream id in four. The
    // SETTINGS length is 24 because each of the 4 entries takes 6 bytes, two for the identifier
    // and four for the value, high byte first. So 0, 0x40, 0, 0 is 0x400000, or 4194304.
    const unsigned char settings_and_window[] = {
        0,    0, 24, 4,    0,    0, 0, 0, 0,  // SETTINGS, 4 entries, stream 0
        0,    2, 0,  0,    0,    0,           // ENABLE_PUSH = 0
        0,    4, 0,  0x40, 0,    0,           // INITIAL_WINDOW_SIZE = 4194304
        0,    5, 0,  0,    0x40, 0,           // MAX_FRAME_SIZE = 16384
        0,    6, 0,  0xa0, 0,    0,           // MAX_HEADER_LIST_SIZE = 10485760
        0,    0, 4,  8,    0,    0, 0, 0, 0,  // WINDOW_UPDATE, stream 0
        0x40, 0, 0,  0,                       // increment 1073741824
    };
    const std::string expected =
        std::string(NGHTTP2_CLIENT_MAGIC) +
        std::string(reinterpret_cast<const char*>(settings_and_window), sizeof settings_and_window);
    // No request has been made yet: make_connection() alone has written this, and the comparison
    // also rules out any extra byte.
    EXPECT_EQ(server.received, expected);
}

TEST_F(H2Test, RequestFieldsInOrderWithLowerCaseNames) {
    // The user and password in the URL must turn into the authorization field, u:p giving dTpw in
    // base64, and must not show up in the authority. Referer is given with a capital because
    // HTTP/2 allows only lower-case names on the wire.
    request =
        test_support::request_to("https://u:p@example.test:8443/a/b?c=d", {{"Referer", "https://example.test/from"}});
    server.on_request = [](FakeServer& s, std::int32_t id) { s.respond(id, {{":status", "204"}}, ""); };
    ASSERT_TRUE(get().ok());
    ASSERT_EQ(server.requests.size(), 1u);
    const Fields expected =
        test_support::h2_request_fields("example.test:8443", "/a/b?c=d", "https",
                                        {{"authorization", "Basic dTpw"}, {"referer", "https://example.test/from"}});
    EXPECT_EQ(server.requests[0], expected);
}

TEST_F(H2Test, FinalHeadAfterInterimAndBodyOfSeveralFrames) {
    const std::string content = pattern(40000);  // three DATA frames at 16384 bytes
    server.on_request = [&](FakeServer& s, std::int32_t id) {
        s.interim(id, {{":status", "103"}, {"link", "</style.css>"}});
        s.respond(id, {{":status", "200"}, {"content-length", "40000"}, {"x-one", "1"}, {"x-two", "2"}}, content);
    };
    Result<Response> response = get();
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response->status, 200);
    // Three and not four or five: :status is not kept as a header, and the link field of the
    // interim head must not leak into the final one.
    ASSERT_EQ(response->headers.size(), 3u);
    const Field first = *response->headers.begin();
    EXPECT_EQ(first.name, "content-length");
    EXPECT_EQ(response->headers.find("x-two"), "2");
    EXPECT_EQ(response->content_length, 40000);

    EXPECT_FALSE(connection->reusable()) << "the body is unfinished";
    // Pieces of 1000 bytes are far smaller than a DATA frame, so one frame has to last for many
    // reads. The 40000 bytes arrive as 16384, 16384 and 7232.
    Result<std::string> body = read_all(*response->body, 1000);
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_TRUE(body.value() == content);
    EXPECT_TRUE(connection->reusable());
    char byte;
    // Reading past the end goes on returning 0 and does not turn into an error.
    Result<std::size_t> again = response->body->read(&byte, 1);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), 0u);
}

// Read by the same rule as over HTTP/1.1: every value within int64, however long.
TEST_F(H2Test, ContentLengthAnnouncedUpToTheLargestInt64) {
    server.on_request = [](FakeServer& s, std::int32_t id) {
        // The body is left open, because ending it empty would contradict the announced length and
        // make the response malformed.
        s.respond(id, {{":status", "200"}, {"content-length", "9223372036854775807"}}, "", false);
    };
    Result<Response> response = get();
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response->content_length, std::numeric_limits<std::int64_t>::max());
}

TEST_F(H2Test, LargeBodyPassesFlowControl) {
    // 8 MiB is twice the stream window of 4194304 bytes announced in the preface. The server has
    // to stop halfway unless the client returns window as it reads.
    const std::string content = pattern(std::size_t{8} * 1024 * 1024);
    server.on_request = [&](FakeServer& s, std::int32_t id) { s.respond(id, {{":status", "200"}}, content); };
    Result<Response> response = get();
    ASSERT_TRUE(response.ok()) << response.error().text();
    // Without a content-length field the length is reported as -1, for unknown.
    EXPECT_EQ(response->content_length, -1);
    Result<std::string> body = read_all(*response->body, std::size_t{64} * 1024);
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_EQ(body->size(), content.size());
    EXPECT_TRUE(body.value() == content);
    EXPECT_TRUE(connection->reusable());
}

TEST_F(H2Test, SecondRequestReusesTheConnection) {
    server.on_request = [](FakeServer& s, std::int32_t id) {
        s.respond(id, {{":status", "200"}}, "stream " + std::to_string(id));
    };
    // A client uses odd stream ids in rising order, so the second request on the same connection
    // is stream 3. A new connection would answer "stream 1" again.
    for (const char* expected : {"stream 1", "stream 3"}) {
        Result<Response> response = get();
        ASSERT_TRUE(response.ok()) << response.error().text();
        Result<std::string> body = read_all(*response->body, 100);
        ASSERT_TRUE(body.ok()) << body.error().text();
        EXPECT_EQ(body.value(), expected);
        response->body->close();
        EXPECT_TRUE(connection->reusable());
    }
    EXPECT_EQ(server.requests.size(), 2u);
}

TEST_F(H2Test, ResponseWithoutBodyEndsAtOnce) {
    server.on_request = [](FakeServer& s, std::int32_t id) { s.respond(id, {{":status", "204"}}, ""); };
    Result<Response> response = get();
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response->status, 204);
    // Checked before any read of the body: the stream's end has already been seen when the
    // response is returned.
    EXPECT_TRUE(connection->reusable());
    Result<std::string> body = read_all(*response->body, 100);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body.value(), "");
}

// The first Content-Encoding field of the final head decides, as over HTTP/1.1.
TEST_F(H2Test, GzipEncodedFromTheFirstContentEncodingOfTheFinalHead) {
    struct Case {
        const char* label;
        Fields interim;  // none when empty
        Fields final_fields;
        bool gzip_encoded;
    };
    const Case cases[] = {
        {"no coding", {}, {{":status", "200"}}, false},
        {"gzip", {}, {{":status", "200"}, {"content-encoding", "gzip"}}, true},
        {"another coding", {}, {{":status", "200"}, {"content-encoding", "br"}}, false},
        {"gzip second", {}, {{":status", "200"}, {"content-encoding", "br"}, {"content-encoding", "gzip"}}, false},
        {"gzip first", {}, {{":status", "200"}, {"content-encoding", "gzip"}, {"content-encoding", "br"}}, true},
        {"gzip only in the interim head",
         {{":status", "103"}, {"content-encoding", "gzip"}},
         {{":status", "200"}},
         false},
        {"another coding in the interim head",
         {{":status", "103"}, {"content-encoding", "br"}},
         {{":status", "200"}, {"content-encoding", "gzip"}},
         true},
    };
    // The cases share one connection, each on a new stream, so the body is closed at the end of
    // each pass before the next request. State left over from an earlier head would show up here
    // as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server.on_request = [&](FakeServer& s, std::int32_t id) {
            if (!c.interim.empty()) {
                s.interim(id, c.interim);
            }
            s.respond(id, c.final_fields, "");
        };
        Result<Response> response = get();
        ASSERT_TRUE(response.ok()) << response.error().text();
        EXPECT_EQ(response->gzip_encoded, c.gzip_encoded);
        response->body->close();
    }
}

TEST_F(H2Test, CloseBeforeTheEndCancelsTheStreamAndKeepsTheConnection) {
    server.on_request = [](FakeServer& s, std::int32_t id) {
        if (id == 1) {
            // More than the test reads, and never finished, so the stream cannot end by itself
            // before the close.
            s.respond(id, {{":status", "200"}}, pattern(100000), false);
        } else {
            s.respond(id, {{":status", "200"}}, "second");
        }
    };
    Result<Response> first = get();
    ASSERT_TRUE(first.ok()) << first.error().text();
    char buffer[1000];
    ASSERT_TRUE(first->body->read(buffer, sizeof buffer).ok());
    first->body->close();
    EXPECT_TRUE(connection->reusable());

    // Besides showing that the connection still works, this round trip makes the server read: the
    // reset written by close() reaches it only now, which is why closed_streams is checked at the
    // end.
    Result<Response> second = get();
    ASSERT_TRUE(second.ok()) << second.error().text();
    Result<std::string> body = read_all(*second->body, 100);
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_EQ(body.value(), "second");
    // The count is checked first because operator[] below would insert a 0 for a stream that was
    // never closed.
    ASSERT_EQ(server.closed_streams.count(1), 1u);
    EXPECT_EQ(server.closed_streams[1], static_cast<std::uint32_t>(NGHTTP2_CANCEL));
}

// Distinct values, so that HPACK sends each one whole: about `size` bytes on the wire.
Fields large_head(std::size_t size) {
    Fields fields = {{":status", "200"}};
    // For 1 MiB this makes 1048576 / 8000 = 131 fields besides :status.
    for (std::size_t i = 0; i < size / 8000; ++i) {
        fields.emplace_back("x-" + std::to_string(i), std::to_string(i) + pattern(8000));
    }
    return fields;
}

TEST_F(H2Test, HeadOfManyContinuationFramesCompletes) {
    const Fields head = large_head(std::size_t{1024} * 1024);  // HEADERS and about 64 CONTINUATION frames
    server.on_request = [&](FakeServer& s, std::int32_t id) { s.respond(id, head, "ok"); };
    Result<Response> response = get();
    ASSERT_TRUE(response.ok()) << response.error().text();
    // One less, because :status is not among the headers.
    EXPECT_EQ(response->headers.size(), head.size() - 1);
    Result<std::string> body = read_all(*response->body, 100);
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_EQ(body.value(), "ok");
}

// Builds a raw frame that nghttp2 itself would not send. The casts keep the low eight bits of each
// shift, giving high byte first. A HEADERS frame with a payload of one byte on stream 1 starts 0 0
// 1, 1, 0, 0 0 0 1.
std::string frame(std::uint8_t type, std::uint8_t flags, std::int32_t stream_id, std::string_view payload) {
    std::string bytes = {static_cast<char>(payload.size() >> 16),
                         static_cast<char>(payload.size() >> 8),
                         static_cast<char>(payload.size()),
                         static_cast<char>(type),
                         static_cast<char>(flags),
                         static_cast<char>(stream_id >> 24),
                         static_cast<char>(stream_id >> 16),
                         static_cast<char>(stream_id >> 8),
                         static_cast<char>(stream_id)};
    return bytes.append(payload);
}

TEST(H2Flood, EmptyContinuationFramesEndTheConnectionSoon) {
    // SETTINGS, a HEADERS frame (":status: 200", indexed) that leaves the head
    // open, and then empty CONTINUATION frames for as long as the client reads.
    std::size_t frames_served = 0;
    auto stream = std::make_unique<test_support::MemoryStream>(
        [&, first = true]() mutable {
            if (std::exchange(first, false)) {
                // Flags of 0 leave out END_HEADERS, which obliges the peer to expect CONTINUATION
                // next.
                return frame(NGHTTP2_SETTINGS, 0, 0, "") + frame(NGHTTP2_HEADERS, 0, 1, "\x88");
            }
            std::string burst;
            for (int i = 0; i < 100; ++i, ++frames_served) {
                burst += frame(NGHTTP2_CONTINUATION, 0, 1, "");
            }
            return burst;
        },
        test_support::MemoryStream::End::eof);
    Result<std::unique_ptr<Connection>> made = make_connection(std::move(stream));
    ASSERT_TRUE(made.ok()) << made.error().text();
    Result<Response> response = made.value()->round_trip(test_support::request_to("https://example.test/"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind(), ErrorKind::protocol);
    EXPECT_NE(response.error().text().find("CONTINUATION"), std::string::npos) << response.error().text();
    // Bursts hold 100 frames, so the client may ask for no more than 20 of them. The bound is
    // loose on purpose of the exact limit: it only has to be reached soon.
    EXPECT_LE(frames_served, 2000u);
}

// What the server sends instead of a response, as raw frames after its SETTINGS.
Result<Response> round_trip_against(const std::string& frames) {
    // All frames form a single piece of input, after which the stream ends.
    auto stream = std::make_unique<test_support::MemoryStream>(
        std::vector<std::string>{frame(NGHTTP2_SETTINGS, 0, 0, "") + frames});
    Result<std::unique_ptr<Connection>> made = make_connection(std::move(stream));
    if (!made.ok()) {
        // A failure to set up the connection is passed on as the outcome, so the caller's checks
        // show it.
        return made.error();
    }
    return made.value()->round_trip(test_support::request_to("https://example.test/"));
}

TEST(H2ConnectionError, EndsTheRoundTripWithTheLibrarysReason) {
    // DATA on stream 0 is a connection error of type PROTOCOL_ERROR.
    Result<Response> response = round_trip_against(frame(NGHTTP2_DATA, 0, 0, "x"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind(), ErrorKind::protocol);
    EXPECT_EQ(response.error().text(), "http2: connection error: PROTOCOL_ERROR");
}

TEST_F(H2Test, NoStreamAllowedAfterTheResponseIsNotReusedNorWaitedOn) {
    server.on_request = [](FakeServer& s, std::int32_t id) {
        // Submitted before the response, so the client knows the new limit by the time it has read
        // the response.
        s.max_concurrent_streams(0);
        s.respond(id, {{":status", "200"}}, "ok");
    };
    Result<Response> response = get();
    ASSERT_TRUE(response.ok()) << response.error().text();
    ASSERT_TRUE(read_all(*response->body, 100).ok());
    EXPECT_FALSE(connection->reusable());
    EXPECT_FALSE(connection->survived_idle());

    Result<Response> again = get();
    ASSERT_FALSE(again.ok());
    // not_processed tells the caller that the request may be sent again on another connection.
    // Waiting would be pointless, as a limit of 0 leaves no stream to wait for.
    EXPECT_EQ(again.error().kind(), ErrorKind::not_processed);
    EXPECT_EQ(server.requests.size(), 1u);
}

struct IdleCase {
    const char* name;
    // Queues frames between two round trips, after the first response has been read in full.
    std::function<void(FakeServer&)> while_idle;
    ErrorKind next_outcome;  // of the next round trip; not_processed is sent again elsewhere
};

// Each parameter gets its own fixture object, and with it a new server and connection.
class H2IdleTest : public H2Test, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(H2IdleTest, WhatArrivedWhileIdleDecidesTheNextRoundTrip) {
    server.on_request = [](FakeServer& s, std::int32_t id) { s.respond(id, {{":status", "200"}}, "ok"); };
    Result<Response> response = get();
    ASSERT_TRUE(response.ok()) << response.error().text();
    ASSERT_TRUE(read_all(*response->body, 100).ok());
    // This only queues frames in the server's session. They reach the client with its first read
    // in the next round trip, so survived_idle() cannot know of them yet and the decision falls
    // inside round_trip().
    GetParam().while_idle(server);
    ASSERT_TRUE(connection->survived_idle()) << "nothing is read before the next request";
    Result<Response> again = get();
    // Success is mapped to ErrorKind::none, so that one comparison covers both kinds of case.
    EXPECT_EQ(again.ok() ? ErrorKind::none : again.error().kind(), GetParam().next_outcome)
        << (again.ok() ? "" : again.error().text());
}

// The first request was stream 1 and the next would be stream 3. GOAWAY with last stream 1
// therefore covers the finished request but not the next one, and a limit of 0 refuses it too. A
// PING asks only for an acknowledgement and must not disturb the request.
INSTANTIATE_TEST_SUITE_P(H2, H2IdleTest,
                         ::testing::Values(IdleCase{"Nothing", [](FakeServer&) {}, ErrorKind::none},
                                           IdleCase{"Ping", [](FakeServer& s) { s.ping(); }, ErrorKind::none},
                                           IdleCase{"Goaway", [](FakeServer& s) { s.goaway(1, NGHTTP2_NO_ERROR); },
                                                    ErrorKind::not_processed},
                                           IdleCase{"NoStreamAllowed",
                                                    [](FakeServer& s) { s.max_concurrent_streams(0); },
                                                    ErrorKind::not_processed}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// `answer` takes the place of on_request, and `text` need only occur somewhere in the error.
// `reusable_after` separates failures of one stream, which leave the connection usable, from
// failures of the connection itself.
struct HeadFailureCase {
    const char* name;
    std::function<void(FakeServer&, std::int32_t)> answer;
    ErrorKind kind;
    const char* text;
    bool reusable_after;
};

class H2HeadFailureTest : public H2Test, public ::testing::WithParamInterface<HeadFailureCase> {};

TEST_P(H2HeadFailureTest, FailsTheRoundTrip) {
    server.on_request = GetParam().answer;
    Result<Response> response = get();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind(), GetParam().kind);
    EXPECT_NE(response.error().text().find(GetParam().text), std::string::npos) << response.error().text();
    EXPECT_EQ(connection->reusable(), GetParam().reusable_after);
}

// Over 10 MiB once decoded, yet a few KiB on the wire: HPACK sends the repeats
// as references to its table, so only the decoded size can be limited.
Fields oversized_head() {
    Fields fields = {{":status", "200"}};
    // Resizing to 5300 keeps :status and adds 5299 equal fields. With 5 bytes of name and 2000 of
    // value each, they come to 10624495 bytes, over the limit of 10485760 even without HPACK's 32
    // bytes of overhead per entry. The total stays below the 16 MiB that FakeServer allows itself
    // to send.
    fields.resize(5300, {"x-big", std::string(2000, 'a')});
    return fields;
}

// The request is stream 1, so GOAWAY with last stream 0 says it was not processed, just as
// REFUSED_STREAM does, and both may be sent again. In ConnectionClosed the handler answers
// nothing, so the client's read returns 0.
INSTANTIATE_TEST_SUITE_P(
    H2, H2HeadFailureTest,
    ::testing::Values(
        HeadFailureCase{"RefusedStream", [](FakeServer& s, std::int32_t id) { s.reset(id, NGHTTP2_REFUSED_STREAM); },
                        ErrorKind::not_processed, "http2: stream error: REFUSED_STREAM", true},
        HeadFailureCase{"GoawayBelowTheStream", [](FakeServer& s, std::int32_t) { s.goaway(0, NGHTTP2_NO_ERROR); },
                        ErrorKind::not_processed, "GOAWAY (NO_ERROR) before processing the request", false},
        HeadFailureCase{"StreamReset", [](FakeServer& s, std::int32_t id) { s.reset(id, NGHTTP2_PROTOCOL_ERROR); },
                        ErrorKind::protocol, "http2: stream error: PROTOCOL_ERROR", true},
        HeadFailureCase{"ConnectionClosed", [](FakeServer&, std::int32_t) {}, ErrorKind::connection_lost,
                        "http2: server closed the connection", false},
        HeadFailureCase{"StatusBelow100WithData",
                        [](FakeServer& s, std::int32_t id) {
                            // Three digits, yet a value below 100. The DATA that follows belongs
                            // to a rejected head and must not harm the connection.
                            s.respond(id, {{":status", "099"}}, "not a body");
                        },
                        ErrorKind::protocol, "http2: malformed :status \"099\"", true},
        HeadFailureCase{"HeaderListOverTheLimit",
                        [](FakeServer& s, std::int32_t id) { s.respond(id, oversized_head(), ""); },
                        ErrorKind::protocol, "http2: response header list exceeds 10485760 bytes", true}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct BodyFailureCase {
    const char* name;
    // Becomes when_idle, so it runs once the client has taken everything sent so far. A null one
    // lets the connection end at that point.
    std::function<void(FakeServer&)> after_first_data;
    const char* text;
    bool reusable_after;
};

class H2BodyFailureTest : public H2Test, public ::testing::WithParamInterface<BodyFailureCase> {};

TEST_P(H2BodyFailureTest, IsAReadErrorThatStays) {
    // The body is left open after its 7 bytes. That lets the server fall idle in the middle of the
    // body, where the failure is then injected.
    server.on_request = [](FakeServer& s, std::int32_t id) { s.respond(id, {{":status", "200"}}, "partial", false); };
    server.when_idle = GetParam().after_first_data;
    Result<Response> response = get();
    ASSERT_TRUE(response.ok()) << response.error().text();
    Result<std::string> body = read_all(*response->body, 100);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind(), ErrorKind::body);
    EXPECT_NE(body.error().text().find(GetParam().text), std::string::npos) << body.error().text();
    char byte;
    // The error must stay: a later read that returned 0 would pass the cut body off as complete.
    Result<std::size_t> again = response->body->read(&byte, 1);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), body.error().text());
    EXPECT_EQ(connection->reusable(), GetParam().reusable_after);
}

// Resetting stream 1 ends the body but leaves the connection reusable. GOAWAY with last stream 1
// does not end that stream, so the client reads on. when_idle is used up by then, the next read
// returns 0, and the error names both the GOAWAY and the point where the body broke off.
INSTANTIATE_TEST_SUITE_P(
    H2, H2BodyFailureTest,
    ::testing::Values(BodyFailureCase{"StreamReset", [](FakeServer& s) { s.reset(1, NGHTTP2_INTERNAL_ERROR); },
                                      "http2: stream error: INTERNAL_ERROR", true},
                      // NO_ERROR ends the stream without saying why: still not the body's end.
                      BodyFailureCase{"StreamResetWithNoError", [](FakeServer& s) { s.reset(1, NGHTTP2_NO_ERROR); },
                                      "http2: stream closed before the end of the body", true},
                      BodyFailureCase{"GoawayThenClose", [](FakeServer& s) { s.goaway(1, NGHTTP2_INTERNAL_ERROR); },
                                      "after GOAWAY (INTERNAL_ERROR) in the middle of the body", false},
                      BodyFailureCase{"ConnectionClosed", nullptr,
                                      "http2: server closed the connection in the middle of the body", false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace http::h2
