// The transport's retry rule and the return of connections to the pool,
// against scripted connections: only a reused connection that failed before
// any response byte (or whose request the server did not process) gets the
// request sent again, on another connection, and only once per dead one. Also
// whether a request needs TLS, by the proxy selection the transport is given.
#include "http/transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/support/fake_connection.h"
#include "tests/support/read_to_end.h"
#include "tests/support/request_to.h"

namespace http {
namespace {

using test_support::Answer;
using test_support::EventLog;
using test_support::FakeConnection;

class TransportTest : public ::testing::Test {
protected:
    // Connections open in the order scripted, named A, B, C...
    void script(std::vector<std::vector<Answer>> connections) {
        scripts.assign(connections.begin(), connections.end());
    }

    static Request request(const std::string& path) { return test_support::request_to("http://127.0.0.1:8080" + path); }

    // One GET of "/n" for the n-th call, its body read to its end.
    Result<std::string> get() {
        // The number in the path tells a new request from a repeated one: "A GET /2" followed by
        // "B GET /2" is one call sent twice. The body is read to its end because that is what
        // returns the connection for reuse.
        Result<Response> response = transport.round_trip(request("/" + std::to_string(++gets)));
        if (!response.ok()) {
            return response.error();
        }
        return test_support::read_to_end(*response->body).data;
    }

    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::deque<std::vector<Answer>> scripts;
    int opened = 0;
    int gets = 0;
    platform::Clock::time_point now{};
    Transport transport{
        [this](const Request&, const std::optional<Proxy>& proxy) -> Result<std::unique_ptr<Connection>> {
            EXPECT_FALSE(proxy.has_value()) << "loopback goes direct";
            if (scripts.empty()) {
                return Error(ErrorKind::network, "dial: connection refused");
            }
            const std::string name(1, static_cast<char>('A' + opened++));
            auto made = std::make_unique<FakeConnection>(name, log, std::move(scripts.front()));
            scripts.pop_front();
            return std::unique_ptr<Connection>(std::move(made));
        },
        ProxySelector(ProxyEnvironment{}), [this] { return now; }};
};

const Answer ok = Answer::response(200, {}, "body");
const Answer lost = Answer::failure(ErrorKind::connection_lost);
const Answer refused = Answer::failure(ErrorKind::not_processed);
// Stands for a failure after response bytes have arrived. The request may have taken effect by
// then, so the transport must not send it again.
const Answer broken_head = Answer::failure(ErrorKind::protocol);

struct RetryCase {
    const char* name;
    // One inner list for each connection in the order opened, holding its answers in the order of
    // the requests it receives.
    std::vector<std::vector<Answer>> connections;
    int gets;                // the last one is checked
    ErrorKind last_outcome;  // none: its body arrived
    EventLog requests_sent;
};

class TransportRetryTest : public TransportTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(TransportRetryTest, LastGet) {
    script(GetParam().connections);
    Result<std::string> outcome = std::string();
    for (int i = 0; i < GetParam().gets; ++i) {
        // Each pass overwrites the outcome, so the earlier calls only prepare the pool. For {{ok,
        // lost}, {ok}} with 2 gets, the first leaves A idle, the second loses A and is sent again
        // on B, and B's "body" is what is checked.
        outcome = get();
    }
    if (GetParam().last_outcome == ErrorKind::none) {
        ASSERT_TRUE(outcome.ok()) << outcome.error().text();
        EXPECT_EQ(outcome.value(), "body");
    } else {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().kind(), GetParam().last_outcome);
    }
    EventLog sent;
    for (const std::string& event : *log) {
        // The log also holds events such as "A closed", which are left out here so that the
        // comparison covers only which connection got which request.
        if (event.find(" GET ") != std::string::npos) {
            sent.push_back(event);
        }
    }
    EXPECT_EQ(sent, GetParam().requests_sent);
}

// A connection is reused only if an earlier get finished on it, so the cases with 1 get test a
// fresh one. In SentAgainOnlyOnce the retry goes to B, which is fresh, so its loss is final and
// the third script stays unopened. The case names become test names and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Transport, TransportRetryTest,
    ::testing::Values(
        RetryCase{"ReusedAndLostBeforeAnyByteIsSentAgainOnANewConnection",
                  {{ok, lost}, {ok}},
                  2,
                  ErrorKind::none,
                  {"A GET /1", "A GET /2", "B GET /2"}},
        RetryCase{"SentAgainOnlyOnce",
                  {{ok, lost}, {lost}, {ok}},
                  2,
                  ErrorKind::connection_lost,
                  {"A GET /1", "A GET /2", "B GET /2"}},
        RetryCase{"FreshAndLostIsTheError", {{lost}, {ok}}, 1, ErrorKind::connection_lost, {"A GET /1"}},
        RetryCase{"LostAfterResponseBytesIsTheError",
                  {{ok, broken_head}, {ok}},
                  2,
                  ErrorKind::protocol,
                  {"A GET /1", "A GET /2"}},
        RetryCase{"NotProcessedOnAReusedConnectionIsSentAgain",
                  {{ok, refused}, {ok}},
                  2,
                  ErrorKind::none,
                  {"A GET /1", "A GET /2", "B GET /2"}},
        RetryCase{
            "NotProcessedOnAFreshConnectionIsTheError", {{refused}, {ok}}, 1, ErrorKind::not_processed, {"A GET /1"}},
        RetryCase{"OpenFailureIsTheError", {}, 1, ErrorKind::network, {}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(TransportTest, BodyHandsItsConnectionBackBeforeItsFinalReadReturns) {
    // Only one connection is scripted, so the second request can succeed only by reusing it.
    script({{ok, ok}});
    Result<Response> first = transport.round_trip(request("/"));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(test_support::read_to_end(*first->body).data, "body");
    // The first body is neither closed nor destroyed: its final read returned the connection.
    Result<Response> second = transport.round_trip(request("/"));
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(test_support::read_to_end(*second->body).data, "body");
    // Closing the first body this late must be harmless, since its connection has already been
    // handed back and used again.
    first->body->close();
    EXPECT_EQ(opened, 1);
}

TEST_F(TransportTest, BodiesAliveAtOnceEachHandTheirConnectionBack) {
    script({{ok, ok}, {ok, ok}});
    for (int round = 0; round < 2; ++round) {
        Result<Response> first = transport.round_trip(request("/"));
        Result<Response> second = transport.round_trip(request("/"));
        ASSERT_TRUE(first.ok() && second.ok());
        // Ended in the other order than they were made.
        EXPECT_EQ(test_support::read_to_end(*second->body).data, "body");
        EXPECT_EQ(test_support::read_to_end(*first->body).data, "body");
    }
    // The second round went on the two connections the first handed back, and none was closed.
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(log->size(), 4U);
}

// Closed or dropped unread, whichever: the connection is not kept.
struct GiveUpCase {
    const char* name;
    void (*give_up)(std::unique_ptr<Body>& body);
};

class TransportGiveUpTest : public TransportTest, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(TransportGiveUpTest, BodyGivenUpBeforeItsEndClosesItsConnection) {
    script({{ok}, {ok}});
    Result<Response> first = transport.round_trip(request("/"));
    ASSERT_TRUE(first.ok());
    GetParam().give_up(first->body);
    EXPECT_EQ(log->back(), "A closed");
    EXPECT_TRUE(get().ok());
    EXPECT_EQ(opened, 2);
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportGiveUpTest,
                         ::testing::Values(GiveUpCase{"Closed", [](std::unique_ptr<Body>& body) { body->close(); }},
                                           GiveUpCase{"Dropped", [](std::unique_ptr<Body>& body) { body.reset(); }}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(TransportTest, RequestsMadeOnceKeepTheirOwnRoutes) {
    script({{ok, ok}, {ok}});
    const Request first = request("/");
    // Differs from `first` in the host alone; the port is the same, so the address must be part of
    // what decides on reuse.
    const Request other = test_support::request_to("http://127.0.0.2:8080/");
    // Sends the same `first` object before and after `other`, so anything remembered for one
    // request must not leak into the next.
    for (const Request* sent : {&first, &other, &first}) {
        Result<Response> response = transport.round_trip(*sent);
        ASSERT_TRUE(response.ok()) << response.error().text();
        EXPECT_EQ(test_support::read_to_end(*response->body).data, "body");
    }
    // The other host got a connection of its own; the first one's was reused.
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(*log, (EventLog{"A GET /", "B GET /", "A GET /"}));
}

TEST_F(TransportTest, ConnectionIdleFor90SecondsIsNotReused) {
    script({{ok, ok}, {ok}});
    ASSERT_TRUE(get().ok());
    // Exactly 90 s is already too old: the limit itself counts as expired. Only the test's clock
    // moves, so nothing is waited for.
    now += std::chrono::seconds(90);
    ASSERT_TRUE(get().ok());
    EXPECT_EQ(opened, 2);
}

TEST(TransportProxies, NeedsTlsForAnHttpsTargetOrAnHttpsProxyOfTheSelectionGiven) {
    const struct {
        const char* http_proxy;
        const char* target;
        bool tls;
    } cases[] = {
        {"", "http://example.test/", false},
        {"", "https://example.test/", true},
        {"https://proxy.test", "http://example.test/", true},
        {"http://proxy.test", "http://example.test/", false},
        {"https://proxy.test", "http://127.0.0.1/", false},  // loopback goes direct
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.http_proxy) + " " + c.target);
        Transport transport(
            [](const Request&, const std::optional<Proxy>&) -> Result<std::unique_ptr<Connection>> {
                return Error(ErrorKind::network, "not dialled");
            },
            ProxySelector(ProxyEnvironment{c.http_proxy, "", "", false}));
        Result<bool> tls = transport.needs_tls(test_support::request_to(c.target));
        ASSERT_TRUE(tls.ok()) << tls.error().text();
        EXPECT_EQ(tls.value(), c.tls);
    }
}

}  // namespace
}  // namespace http
