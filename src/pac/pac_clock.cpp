#include "pac/pac_clock.h"

#include <limits>

#include "util/wall_time.h"

namespace corvane::pac {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
  // Eras of 400 years (146097 days) that begin on 1 March, so the leap day ends a year.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                   // 0..146096
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // 0..365
  const std::int64_t mp = (5 * doy + 2) / 153;                                  // 0..11, March first
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

PacClockReading pac_clock_at(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  // From the remainder, not from days * 86400, which leaves the range at its lower end.
  std::int64_t of_day = seconds % kSecondsPerDay;
  if (of_day < 0) of_day += kSecondsPerDay;  // 0..86399
  const CivilDate date = civil_from_days(days);
  PacClockReading r;
  r.year = date.year;
  r.month = date.month;
  r.day = date.day;
  r.hour = of_day / 3600;
  r.minute = of_day / 60 % 60;
  r.second = of_day % 60;
  r.weekday = ((days % 7) + 4 + 7) % 7;  // 1970-01-01 was a Thursday
  return r;
}

PacClockReading pac_clock(const PacPolicy& policy, bool utc) {
  // WallTime keeps whole seconds floored, with a non-negative fraction beside them.
  const WallTime now = policy.now ? *policy.now : WallTime::now();
  std::int64_t seconds = now.seconds;
  if (!utc) seconds = saturating_add(seconds, policy.local_utc_offset);
  return pac_clock_at(seconds);
}

}  // namespace corvane::pac
