// The status code and Content-Length rules; see response_values.h.
#include "http/response_values.h"

#include <limits>

#include "http/ascii.h"

namespace http {

std::optional<int> parse_status_code(std::string_view text) {
    if (text.size() != 3 || !ascii::all_digits(text) || text[0] == '0') {
        return std::nullopt;
    }
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

// Every element is read from the field values as they come: the fields are
// joined into one list only for an error text.
void ContentLength::add(std::string_view value) {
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
        const std::size_t comma = rest.find(',');
        const std::string_view element = ascii::trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::int64_t number = 0;
        bool malformed = element.empty();
        for (char c : element) {
            malformed = !ascii::is_digit(c) || number > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10;
            if (malformed) {
                break;
            }
            number = number * 10 + (c - '0');
        }
        if (malformed) {
            state_ = State::malformed;
            return;
        }
        if (state_ == State::valid && value_ != number) {
            state_ = State::conflicting;
            return;
        }
        value_ = number;
        state_ = State::valid;
    } while (!rest.empty());
    list_open_ = value.ends_with(',');
}

}  // namespace http
