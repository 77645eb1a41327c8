// The point on the monotonic clock by which a PAC evaluation must have ended.
#pragma once

#include <chrono>

namespace corvane::pac {

// libstdc++'s steady clock is CLOCK_MONOTONIC, which the stop's per-thread timer uses too.
using Deadline = std::chrono::steady_clock::time_point;

}  // namespace corvane::pac
