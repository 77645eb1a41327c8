// Seconds given as a float, as a duration with nanosecond resolution.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

namespace corvane::py {

struct SecondsAndNanos {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000

  friend bool operator==(const SecondsAndNanos&, const SecondsAndNanos&) = default;
};

inline constexpr std::string_view kDurationNegative =
    "cannot convert float seconds to Duration: value is negative";
inline constexpr std::string_view kDurationTooBig =
    "cannot convert float seconds to Duration: value is either too big or NaN";

// The exact value rounded to the nearest nanosecond (a tie goes to the even count). Zero
// and negative zero give zero. Fails with kDurationNegative below zero, and with
// kDurationTooBig for NaN, an infinity and 2^64 seconds or more.
std::expected<SecondsAndNanos, std::string_view> duration_from_seconds(double seconds);

// As a nanosecond count; a duration beyond its range (about 292 years) becomes its largest
// value.
std::chrono::nanoseconds to_nanoseconds(SecondsAndNanos duration);

}  // namespace corvane::py
