#include "duration_seconds.h"

#include <cmath>
#include <limits>

namespace corvane::py {

std::expected<SecondsAndNanos, std::string_view> duration_from_seconds(double seconds) {
  if (std::isnan(seconds)) return std::unexpected(kDurationTooBig);
  if (seconds == 0.0) return SecondsAndNanos{};  // negative zero too
  if (seconds < 0.0) return std::unexpected(kDurationNegative);
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (seconds >= kTwoTo64) return std::unexpected(kDurationTooBig);  // infinity too

  const double whole = std::floor(seconds);
  const double fraction = seconds - whole;  // exact
  // The fraction in nanoseconds, and the rounding error of that product (exact through
  // the fused multiply-add), so the exact value decides the rounding.
  const double product = fraction * 1e9;
  const double error = std::fma(fraction, 1e9, -product);
  double nanos = std::floor(product);
  const double above = product - nanos;  // exact: product is below 2^30
  if (above > 0.5 || (above == 0.5 && (error > 0 || (error == 0 && std::fmod(nanos, 2.0) != 0.0)))) {
    nanos += 1;
  }
  SecondsAndNanos out{static_cast<std::uint64_t>(whole), 0};
  if (nanos >= 1e9) {
    // A fraction this close to one second rounds up to it; 2^64 - 1 seconds plus almost
    // one cannot occur, as no double lies between 2^64 - 2048 and 2^64.
    out.seconds += 1;
  } else {
    out.nanos = static_cast<std::uint32_t>(nanos);
  }
  return out;
}

std::chrono::nanoseconds to_nanoseconds(SecondsAndNanos duration) {
  constexpr auto kMax = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  if (duration.seconds > static_cast<std::uint64_t>(kMax / 1'000'000'000 - 1)) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(duration.seconds) * 1'000'000'000 +
                                  static_cast<std::int64_t>(duration.nanos));
}

}  // namespace corvane::py
