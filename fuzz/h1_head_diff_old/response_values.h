// Kept for h1_head_diff_fuzz.cpp alone, as the head parser was before its last rework:
// Values of a response head that both HTTP versions read by the same rule:
// the status code, and the length that Content-Length fields announce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace http::old_h1 {

// A status code: three digits, the first not 0 (so 100 to 999); nullopt for
// anything else.
std::optional<int> parse_status_code(std::string_view text);

// The Content-Length fields of one response, read as one comma list: equal
// decimal values (a repeated field) give that value; an empty element, a
// non-digit or a value beyond int64 makes the list malformed, and two
// different values make it conflicting.
class ContentLength {
public:
    enum class State { absent, valid, malformed, conflicting };

    // Takes in the value of one more Content-Length field, without the blanks around it.
    void add(std::string_view value) {
        // The common field: the first, one number of at most 18 digits, which
        // int64 holds whatever they are. (Here, so that the parser inlines it.)
        if (state_ == State::absent && !value.empty() && value.size() <= 18) {
            std::int64_t number = 0;
            std::size_t at = 0;
            for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
                number = number * 10 + (value[at] - '0');
            }
            if (at == value.size()) {
                value_ = number;
                state_ = State::valid;
                return;
            }
        }
        add_to_list(value);
    }

    State state() const noexcept { return state_; }
    // The announced length while the state is valid; -1 otherwise.
    std::int64_t value() const noexcept { return state_ == State::valid ? value_ : -1; }

private:
    // add() for any value but the common one.
    void add_to_list(std::string_view value);

    State state_ = State::absent;
    std::int64_t value_ = -1;
    bool list_open_ = false;  // the last value ended in ','
};

}  // namespace http::old_h1
