// The memory functions of a PAC runtime, and the state of the one evaluation running in it.
//
// A runtime is made before its job, and so before its deadline, is known; the deadline is
// set when the evaluation starts. From the deadline on, the runtime gets no more memory:
// a script busy inside one of the engine's built-ins, which never looks at the interrupt
// handler, fails at its next allocation as if the memory limit had been reached, and what
// it does next (catching the error, calling on) reaches the interrupt.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

struct JSMallocFunctions;

namespace corvane::pac {

using Deadline = std::chrono::steady_clock::time_point;

class PacRunState {
 public:
  PacRunState() = default;
  PacRunState(const PacRunState&) = delete;
  PacRunState& operator=(const PacRunState&) = delete;

  // The memory functions to make a runtime with; their opaque pointer is this state,
  // which must outlive the runtime.
  static const JSMallocFunctions& malloc_functions();

  // Starts an evaluation: allocations are refused from `deadline` on (never without one).
  void start(std::optional<Deadline> deadline);
  // Ends it: allocations are no longer refused.
  void finish();

  // Whether the evaluation's deadline has come. The first time it answers true it also
  // stops refusing memory, so that the engine can make the error that stops the script
  // (no script code runs after that error).
  bool stop_now();

  // Whether an allocation was refused because the deadline had passed: any failure of the
  // evaluation after that is the deadline's doing.
  bool refused() const { return refused_; }

  // Whether an allocation of `size` bytes may be made now; counts a refusal. The clock is
  // read for every large allocation and for every kSmallAllocationsPerLook-th small one:
  // reading it costs about as much as a small allocation, and a loop that makes only small
  // ones makes many of them quickly.
  bool may_allocate(std::size_t size);

  static constexpr std::size_t kLargeAllocation = 4096;
  static constexpr unsigned kSmallAllocationsPerLook = 32;

 private:
  std::optional<Deadline> deadline_;
  unsigned small_allocations_ = 0;
  bool refusing_ = false;  // the deadline is set and has not yet stopped the script
  bool refused_ = false;
};

}  // namespace corvane::pac
