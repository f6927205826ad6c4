// The clock that deadlines are set on, and the deadline itself: the steady
// clock, so that a wait never stretches or shrinks with the wall clock. Every
// deadline that bounds a wait, here and in the layers above, has this type.
#pragma once

#include <chrono>
#include <optional>

namespace platform {

using Clock = std::chrono::steady_clock;
// An absolute point by which an operation must finish; nullopt waits without limit.
using Deadline = std::optional<Clock::time_point>;

}  // namespace platform
