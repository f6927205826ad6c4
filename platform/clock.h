// The clock that deadlines are set on, and the deadline itself: the steady
// clock, so that a wait never stretches or shrinks with the wall clock. The
// socket layer waits until deadlines of this type; http/ sets them.
#pragma once

#include <chrono>
#include <optional>

namespace platform {

using Clock = std::chrono::steady_clock;
// An absolute point by which an operation must finish; nullopt waits without limit.
using Deadline = std::optional<Clock::time_point>;

}  // namespace platform
