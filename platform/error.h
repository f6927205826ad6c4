// Errors of the platform layer as values: the text that says what failed, or
// nothing when the call succeeded. The caller gives the error its kind and
// context, since only the caller knows what the call was for.
#pragma once

#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Error {
public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}

    bool ok() const noexcept { return text_.empty(); }
    // Lower case, without context in front ("cannot load the system's trusted roots").
    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

}  // namespace platform
