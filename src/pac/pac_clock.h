// The clock of the PAC date and time functions: the wall clock (or the policy's fixed
// time) as a calendar date and time of day, in UTC or shifted by the policy's offset.
#pragma once

#include <cstdint>

#include "pac/pac_policy.h"

namespace corvane::pac {

struct PacClockReading {
  std::int64_t year = 0;
  std::int64_t month = 0;    // 1..12
  std::int64_t day = 0;      // 1..31
  std::int64_t hour = 0;     // 0..23
  std::int64_t minute = 0;   // 0..59
  std::int64_t second = 0;   // 0..59
  std::int64_t weekday = 0;  // 0 Sunday .. 6 Saturday

  friend bool operator==(const PacClockReading&, const PacClockReading&) = default;
};

struct CivilDate {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (day 0).
CivilDate civil_from_days(std::int64_t days);

// The clock at this moment: the policy's fixed time when it has one, else the wall
// clock, in whole seconds (floored), plus the policy's UTC offset unless `utc`.
PacClockReading pac_clock(const PacPolicy& policy, bool utc);

// The same for a given number of seconds since 1970-01-01 00:00:00 UTC, already shifted.
PacClockReading pac_clock_at(std::int64_t seconds);

}  // namespace corvane::pac
