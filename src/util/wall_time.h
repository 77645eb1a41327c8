// A wall-clock instant, as the debug renderings and comparisons need it.
#pragma once

#include <compare>
#include <cstdint>

namespace corvane {

struct WallTime {
  std::int64_t seconds = 0;      // since the Unix epoch
  std::uint32_t nanoseconds = 0;  // 0..999999999

  static WallTime now();

  friend constexpr auto operator<=>(const WallTime&, const WallTime&) = default;
};

}  // namespace corvane
