// The idle pool's rules against scripted connections and a clock the test
// moves: two per key, a hundred in all, the oldest closed first, 90 seconds,
// the most recently idled taken first, and the idle check on the way out.
#include "http/pool.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_connection.h"

namespace http {
namespace {

using std::chrono::seconds;
using test_support::EventLog;
using test_support::FakeConnection;

// GoogleTest builds a new fixture for each test, so each starts with an empty pool, an empty log
// and the clock at its epoch. The connections share the log and add a line such as "a1 closed"
// when destroyed, which is how the tests see what the pool closed and in which order.
class PoolTest : public ::testing::Test {
protected:
    std::unique_ptr<FakeConnection> connection(const std::string& name) {
        return std::make_unique<FakeConnection>(name, log);
    }
    // Each call makes a new object, so a later take() finds an entry only because the pool
    // compares keys by content, not by pointer.
    static SharedPoolKey key(const std::string& host) {
        return std::make_shared<const PoolKey>(PoolKey{"", Scheme::http, host, "80"});
    }
    // The name of the connection take() gives, or "none"; it is closed at once.
    std::string take(const std::string& host) {
        std::unique_ptr<Connection> taken = pool.take(*key(host));
        if (!taken) {
            return "none";
        }
        // Connections that pool.take() itself closed have logged already, so the entry at this
        // index is the one the reset below adds. The name ends at the first space, so names given
        // to connection() must not contain one.
        const std::size_t before = log->size();
        taken.reset();
        return log->at(before).substr(0, log->at(before).find(' '));
    }

    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    platform::Clock::time_point now{};
    // The lambda reads the member at each call, so adding to now ages what the pool holds.
    // Declared last, the pool is destroyed first, while the clock is still there.
    ConnectionPool pool{[this] { return now; }};
};

TEST_F(PoolTest, MostRecentlyIdledIsTakenFirst) {
    pool.put(key("a"), connection("first"));
    pool.put(key("a"), connection("second"));
    EXPECT_EQ(take("a"), "second");
    EXPECT_EQ(take("a"), "first");
    EXPECT_EQ(take("a"), "none");
}

TEST_F(PoolTest, KeysAreKeptApart) {
    pool.put(key("a"), connection("a1"));
    EXPECT_EQ(take("b"), "none");
    // Only the first field differs from key("a"), and that alone must make it a miss.
    EXPECT_EQ(pool.take(PoolKey{"http://proxy.test:80", Scheme::http, "a", "80"}), nullptr);
    EXPECT_EQ(take("a"), "a1");
}

TEST_F(PoolTest, ThirdForAKeyClosesTheOldestOfThatKey) {
    pool.put(key("a"), connection("a1"));
    pool.put(key("b"), connection("b1"));
    pool.put(key("a"), connection("a2"));
    pool.put(key("a"), connection("a3"));
    EXPECT_EQ(*log, EventLog{"a1 closed"});
    EXPECT_EQ(pool.idle_count(), 3u);
    EXPECT_EQ(take("b"), "b1");
}

TEST_F(PoolTest, BeyondAHundredTheOldestIsClosed) {
    // The bound is inclusive: 101 puts, one over the limit. Their ages span only 100 ms, so c0 is
    // closed for the count and not for its age.
    for (int i = 0; i <= 100; ++i) {
        pool.put(key("host" + std::to_string(i)), connection("c" + std::to_string(i)));
        now += std::chrono::milliseconds(1);
    }
    EXPECT_EQ(*log, EventLog{"c0 closed"});
    EXPECT_EQ(pool.idle_count(), 100u);
    EXPECT_EQ(take("host0"), "none");
    EXPECT_EQ(take("host1"), "c1");
}

TEST_F(PoolTest, IdleFor90SecondsIsClosed) {
    pool.put(key("a"), connection("old"));
    now += seconds(30);
    pool.put(key("b"), connection("young"));
    now += seconds(60);  // "old" has been idle 90 s, "young" 60 s
    EXPECT_EQ(take("a"), "none");
    EXPECT_EQ(*log, EventLog{"old closed"});
    // "young" is now 89 s old, one second short of the limit, while "old" was closed at exactly 90
    // s.
    now += seconds(29);
    EXPECT_EQ(take("b"), "young");
}

TEST_F(PoolTest, ExpiredConnectionsCloseWhenThePoolIsNextUsed) {
    pool.put(key("a"), connection("a1"));
    now += seconds(91);
    EXPECT_TRUE(log->empty()) << "nothing runs in the background";
    pool.put(key("b"), connection("b1"));
    EXPECT_EQ(*log, EventLog{"a1 closed"});
}

TEST_F(PoolTest, ConnectionThatDidNotSurviveIdleIsClosedAndTheNextTried) {
    pool.put(key("a"), connection("older"));
    auto dead = connection("newer");
    // Set before the move below, which leaves dead null.
    dead->survives_idle = false;
    pool.put(key("a"), std::move(dead));
    EXPECT_EQ(take("a"), "older");
    EXPECT_EQ(log->front(), "newer closed");
    EXPECT_EQ(pool.idle_count(), 0u);
}

}  // namespace
}  // namespace http
