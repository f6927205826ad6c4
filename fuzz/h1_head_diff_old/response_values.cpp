// Kept for h1_head_diff_fuzz.cpp alone, as the head parser was before its last rework:
// The status code and Content-Length rules; see response_values.h.
#include "fuzz/h1_head_diff_old/response_values.h"

#include <algorithm>
#include <limits>

#include "http/ascii.h"

namespace http::old_h1 {
namespace {

// Takes the Content-Length list element at the front of `rest` and the ','
// after it: decimal digits within int64, blanks around them allowed. nullopt
// when the element is empty or holds anything else.
std::optional<std::int64_t> take_length_element(std::string_view& rest) {
    std::size_t at = 0;
    while (at < rest.size() && ascii::is_blank(rest[at])) {
        ++at;
    }
    const std::size_t digits_start = at;
    std::int64_t number = 0;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    for (; at < rest.size() && ascii::is_digit(rest[at]); ++at) {
        const int digit = rest[at] - '0';
        // The first test is on a constant, and settles all but the last digits.
        if (number > (max - 9) / 10 && number > (max - digit) / 10) {
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    if (at == digits_start) {
        return std::nullopt;
    }
    while (at < rest.size() && ascii::is_blank(rest[at])) {
        ++at;
    }
    if (at < rest.size() && rest[at] != ',') {
        return std::nullopt;
    }
    rest.remove_prefix(std::min(at + 1, rest.size()));
    return number;
}

}  // namespace

std::optional<int> parse_status_code(std::string_view text) {
    if (text.size() != 3 || !ascii::all_digits(text) || text[0] == '0') {
        return std::nullopt;
    }
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

// Every element is read from the field values as they come: the fields are
// joined into one list only for an error text.
void ContentLength::add_to_list(std::string_view value) {
    if (state_ == State::malformed || state_ == State::conflicting) {
        return;
    }
    // This value joins the list after ", ": a comma ending the previous one
    // leaves an empty element between them.
    if (list_open_) {
        state_ = State::malformed;
        return;
    }
    std::string_view rest = value;
    do {
        const std::optional<std::int64_t> number = take_length_element(rest);
        if (!number) {
            state_ = State::malformed;
            return;
        }
        if (state_ == State::valid && value_ != *number) {
            state_ = State::conflicting;
            return;
        }
        value_ = *number;
        state_ = State::valid;
    } while (!rest.empty());
    list_open_ = value.ends_with(',');
}

}  // namespace http::old_h1
