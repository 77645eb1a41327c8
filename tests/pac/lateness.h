// How far past its deadline a PAC call may end in a test: time for the threads involved
// to be scheduled on a busy machine with two processors. It only catches a call that does
// not give up at its deadline; how late calls end is for benchmarks to measure. Builds
// that run slowly (sanitizers, ARM under emulation) get more.
#pragma once

#include <chrono>

namespace corvane::pac::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__arm__)
inline constexpr std::chrono::seconds kLateness{60};
#else
inline constexpr std::chrono::seconds kLateness{30};
#endif

}  // namespace corvane::pac::testing
