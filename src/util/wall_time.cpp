#include "util/wall_time.h"

#include <ctime>

namespace corvane {

// The clock's seconds are taken as they are. On 32-bit ARM glibc counts them in 64 bits only
// when built with _TIME_BITS=64 (Debian's compiler sets it); a 32-bit count would wrap in 2038.
static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "time_t must be 64 bits wide");

WallTime WallTime::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return WallTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace corvane
