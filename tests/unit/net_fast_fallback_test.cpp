// The fast-fallback race against scripted connection attempts on a clock that
// only the script moves: when each attempt starts, which one wins, which are
// given up, and whose error a failed race reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/net/fast_fallback.h"

namespace http::net {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;
constexpr AddressFamily v4 = AddressFamily::ipv4;
constexpr AddressFamily v6 = AddressFamily::ipv6;

// What an address does once its attempt starts: connect or be refused after
// `after` (at once, inside start, when that is zero), or never answer.
enum class Answer { connects, refused, silent };

struct Script {
    AddressFamily family;
    Answer answer;
    milliseconds after{0};
};

// Attempts that follow their scripts, with a clock that stands still except
// in wait, which moves it to the next scripted answer or to its limit. Each
// start and abandon is logged with the time it happened.
class ScriptedAttempts final : public ConnectionAttempts {
public:
    explicit ScriptedAttempts(std::vector<Script> scripts)
        : scripts_(std::move(scripts)), started_at_(scripts_.size()) {}

    Clock::time_point now() override { return now_; }

    AttemptState start(std::size_t address) override {
        record("start", address);
        started_at_[address] = now_;
        const Script& script = scripts_[address];
        if (script.answer != Answer::silent && script.after == 0ms) {
            return answer(address);
        }
        connecting_.push_back(address);
        return {};
    }

    std::vector<FinishedAttempt> wait(Deadline until) override {
        if (!until) {
            throw std::logic_error("a wait without limit would never end here");
        }
        Clock::time_point next = *until;
        for (const std::size_t address : connecting_) {
            if (scripts_[address].answer != Answer::silent) {
                next = std::min(next, answer_time(address));
            }
        }
        now_ = next;
        std::vector<FinishedAttempt> finished;
        for (const std::size_t address : connecting_) {
            if (scripts_[address].answer != Answer::silent && answer_time(address) == now_) {
                finished.push_back({address, answer(address)});
            }
        }
        for (const FinishedAttempt& attempt : finished) {
            std::erase(connecting_, attempt.address);
        }
        return finished;
    }

    void abandon(std::size_t address) override { record("abandon", address); }

    Error timed_out(std::size_t address) override {
        return Error(ErrorKind::timeout, "address " + std::to_string(address) + ": i/o timeout");
    }

    const std::vector<std::string>& log() const { return log_; }
    std::string elapsed() const {
        return std::to_string(std::chrono::duration_cast<milliseconds>(now_ - Clock::time_point{}).count()) + "ms";
    }

private:
    Clock::time_point answer_time(std::size_t address) const { return started_at_[address] + scripts_[address].after; }
    AttemptState answer(std::size_t address) const {
        if (scripts_[address].answer == Answer::connects) {
            return {AttemptState::Phase::connected, {}};
        }
        return {AttemptState::Phase::failed,
                Error(ErrorKind::network, "address " + std::to_string(address) + ": connection refused")};
    }
    void record(const char* event, std::size_t address) {
        log_.push_back(elapsed() + " " + event + " " + std::to_string(address));
    }

    std::vector<Script> scripts_;
    std::vector<Clock::time_point> started_at_;
    std::vector<std::size_t> connecting_;
    Clock::time_point now_{};
    std::vector<std::string> log_;
};

struct RaceCase {
    const char* name;
    std::vector<Script> addresses;
    std::vector<std::string> log;  // starts and abandons
    std::string outcome;           // "address N connected", or the error's text
    std::string end;               // the time the race ended
};

class FastFallback : public testing::TestWithParam<RaceCase> {};

TEST_P(FastFallback, StartsWinsAndGivesUpAsScheduled) {
    const RaceCase& race = GetParam();
    ScriptedAttempts attempts(race.addresses);
    std::vector<AddressFamily> families;
    for (const Script& script : race.addresses) {
        families.push_back(script.family);
    }
    const Result<std::size_t> winner = race_connections(attempts, families, Clock::time_point{} + 30s);

    EXPECT_EQ(attempts.log(), race.log);
    EXPECT_EQ(winner.ok() ? "address " + std::to_string(winner.value()) + " connected" : winner.error().text(),
              race.outcome);
    EXPECT_EQ(attempts.elapsed(), race.end);
    if (!winner.ok()) {
        const bool timed_out = race.outcome.ends_with("i/o timeout");
        EXPECT_EQ(winner.error().kind(), timed_out ? ErrorKind::timeout : ErrorKind::network);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Race, FastFallback,
    testing::Values(
        RaceCase{"FirstFamilySilentSecondStartsAt300msAndWins",
                 {{v6, Answer::silent}, {v4, Answer::connects, 1ms}},
                 {"0ms start 0", "300ms start 1", "301ms abandon 0"},
                 "address 1 connected",
                 "301ms"},
        RaceCase{"FirstRefusedAtOnceSecondStartsAtOnce",
                 {{v6, Answer::refused}, {v4, Answer::connects, 1ms}},
                 {"0ms start 0", "0ms start 1"},
                 "address 1 connected",
                 "1ms"},
        RaceCase{"FirstRefusedLaterSecondStartsThen",
                 {{v6, Answer::refused, 100ms}, {v4, Answer::connects, 1ms}},
                 {"0ms start 0", "100ms start 1"},
                 "address 1 connected",
                 "101ms"},
        RaceCase{"BothSilentTimeOutWithTheFirstAddress",
                 {{v6, Answer::silent}, {v4, Answer::silent}},
                 {"0ms start 0", "300ms start 1", "30000ms abandon 0", "30000ms abandon 1"},
                 "address 0: i/o timeout",
                 "30000ms"},
        RaceCase{"SecondConnectsWhileFirstIsStillConnectingFirstIsClosed",
                 {{v6, Answer::connects, 1000ms}, {v4, Answer::connects, 50ms}},
                 {"0ms start 0", "300ms start 1", "350ms abandon 0"},
                 "address 1 connected",
                 "350ms"},
        RaceCase{"FirstConnectsAtOnceNothingElseStarts",
                 {{v4, Answer::connects}, {v6, Answer::connects}},
                 {"0ms start 0"},
                 "address 0 connected",
                 "0ms"},
        RaceCase{"FamiliesTakeTurnsInTheResolversOrder",
                 {{v6, Answer::silent}, {v6, Answer::silent}, {v4, Answer::silent}, {v4, Answer::connects, 10ms}},
                 {"0ms start 0", "300ms start 2", "600ms start 1", "900ms start 3", "910ms abandon 0",
                  "910ms abandon 2", "910ms abandon 1"},
                 "address 3 connected",
                 "910ms"},
        RaceCase{"AllRefusedTheFirstAddresssErrorEvenWhenItFailsLast",
                 {{v6, Answer::refused, 500ms}, {v4, Answer::refused}},
                 {"0ms start 0", "300ms start 1"},
                 "address 0: connection refused",
                 "500ms"},
        RaceCase{"FirstAddresssRefusalOutranksALaterTimeOut",
                 {{v6, Answer::refused, 400ms}, {v4, Answer::silent}},
                 {"0ms start 0", "300ms start 1", "30000ms abandon 1"},
                 "address 0: connection refused",
                 "30000ms"},
        // Only the latest attempt's failure moves the next start forward.
        RaceCase{"EarlierAttemptFailingKeepsTheSchedule",
                 {{v6, Answer::refused, 400ms}, {v4, Answer::silent}, {v6, Answer::connects}},
                 {"0ms start 0", "300ms start 1", "600ms start 2", "600ms abandon 1"},
                 "address 2 connected",
                 "600ms"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FallbackOrder, FamiliesAlternateFirstAddresssFamilyFirst) {
    const struct {
        std::vector<AddressFamily> families;
        std::vector<std::size_t> order;
    } cases[] = {
        {{v6}, {0}},
        {{v6, v6, v4, v4}, {0, 2, 1, 3}},
        {{v4, v6, v6, v6}, {0, 1, 2, 3}},
        {{v6, v4, v4, v4, v6}, {0, 1, 4, 2, 3}},
        {{v4, v4, v4}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fallback_order(c.families), c.order) << testing::PrintToString(c.order);
    }
}

}  // namespace
}  // namespace http::net
