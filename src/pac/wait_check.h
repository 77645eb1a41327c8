// What a caller waiting on the evaluation pool can be asked now and then: whether it still
// wants to wait. A program that must stay responsive to something the pool knows nothing of
// (an interrupt the user sent, say) answers true, and the wait ends without an answer.
#pragma once

#include <chrono>
#include <functional>

namespace corvane::pac {

// Asked while a caller waits for a slot or for its answer, at most once per
// kWaitCheckInterval of waiting and never with a lock of the pool held; true gives the wait
// up. An empty check is never asked, and the wait lasts until its deadline.
using WaitCheck = std::function<bool()>;

inline constexpr std::chrono::milliseconds kWaitCheckInterval{100};

// A wait its caller's check gave up: there is no answer. An evaluation already handed to a
// worker goes on without the caller, and its slot is freed when the worker is done.
struct WaitAbandoned {
  friend bool operator==(const WaitAbandoned&, const WaitAbandoned&) = default;
};

}  // namespace corvane::pac
