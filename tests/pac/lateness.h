// How far past its deadline a PAC call may end in a test: time for the threads involved
// to be scheduled. Builds that run slowly (sanitizers, ARM under emulation) on a busy
// machine get far more.
#pragma once

#include <chrono>

namespace corvane::pac::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__arm__)
inline constexpr std::chrono::seconds kLateness{30};
#else
inline constexpr std::chrono::seconds kLateness{2};
#endif

}  // namespace corvane::pac::testing
