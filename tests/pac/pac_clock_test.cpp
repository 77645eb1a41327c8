#include "pac/pac_clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace corvane::pac {
namespace {

PacPolicy fixed(std::int64_t seconds, std::uint32_t nanoseconds = 0, std::int32_t offset = 0) {
  PacPolicy p;
  p.now = WallTime{seconds, nanoseconds};
  p.local_utc_offset = offset;
  return p;
}

PacClockReading reading(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h, std::int64_t mi,
                        std::int64_t s, std::int64_t wd) {
  return PacClockReading{y, mo, d, h, mi, s, wd};
}

TEST(PacClock, CivilFromDaysAgreesWithTheCLibrary) {
  // Days from the year -5000 to 7000 in steps that land on every day of the month and
  // every weekday, compared with glibc's own calendar.
  for (std::int64_t days = -2546000; days <= 1837000; days += 997) {
    const std::time_t t = static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    const CivilDate date = civil_from_days(days);
    ASSERT_EQ(date, (CivilDate{tm.tm_year + std::int64_t{1900}, tm.tm_mon + 1, tm.tm_mday})) << days;
    ASSERT_EQ(pac_clock_at(days * 86400).weekday, tm.tm_wday) << days;
  }
}

TEST(PacClock, Readings) {
  const struct {
    std::int64_t seconds;
    PacClockReading expected;
  } cases[] = {
      {0, reading(1970, 1, 1, 0, 0, 0, 4)},
      {-1, reading(1969, 12, 31, 23, 59, 59, 3)},
      {-86400, reading(1969, 12, 31, 0, 0, 0, 3)},
      {951782400, reading(2000, 2, 29, 0, 0, 0, 2)},   // a leap day of a year divisible by 400
      {1709251199, reading(2024, 2, 29, 23, 59, 59, 4)},
      {4107542400, reading(2100, 3, 1, 0, 0, 0, 1)},  // 2100 has no 29 February
      {1704067200 + 12 * 3600 + 34 * 60 + 56, reading(2024, 1, 1, 12, 34, 56, 1)},
      {std::numeric_limits<std::int64_t>::max(), reading(292277026596, 12, 4, 15, 30, 7, 0)},
      {std::numeric_limits<std::int64_t>::min(), reading(-292277022657, 1, 27, 8, 29, 52, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(pac_clock_at(c.seconds), c.expected) << c.seconds;
}

TEST(PacClock, FixedTimeOffsetAndUtc) {
  // Sunday 2023-12-31 23:30:00 UTC.
  const std::int64_t t = 1704065400;
  EXPECT_EQ(pac_clock(fixed(t), false), reading(2023, 12, 31, 23, 30, 0, 0));
  EXPECT_EQ(pac_clock(fixed(t, 0, 3600), false), reading(2024, 1, 1, 0, 30, 0, 1));
  EXPECT_EQ(pac_clock(fixed(t, 0, 3600), true), reading(2023, 12, 31, 23, 30, 0, 0));
  EXPECT_EQ(pac_clock(fixed(t, 0, -86399), false), reading(2023, 12, 30, 23, 30, 1, 6));
  // The fraction of a second is dropped: half a second before 1970 is still in 1969.
  EXPECT_EQ(pac_clock(fixed(-1, 500000000), false), reading(1969, 12, 31, 23, 59, 59, 3));
  EXPECT_EQ(pac_clock(fixed(0, 999999999), false), reading(1970, 1, 1, 0, 0, 0, 4));
  // The offset saturates at the ends of the range instead of wrapping.
  EXPECT_EQ(pac_clock(fixed(std::numeric_limits<std::int64_t>::max(), 0, 86399), false),
            pac_clock_at(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(pac_clock(fixed(std::numeric_limits<std::int64_t>::min(), 0, -86399), false),
            pac_clock_at(std::numeric_limits<std::int64_t>::min()));
}

TEST(PacClock, WallClockWithoutFixedTime) {
  const std::time_t before = std::time(nullptr);
  const PacClockReading r = pac_clock(PacPolicy{}, true);
  const std::time_t after = std::time(nullptr);
  // Either reading of the C library brackets the clock's own.
  const auto as_reading = [](std::time_t t) { return pac_clock_at(static_cast<std::int64_t>(t)); };
  const auto key = [](const PacClockReading& x) {
    return ((((x.year * 100 + x.month) * 100 + x.day) * 100 + x.hour) * 100 + x.minute) * 100 + x.second;
  };
  EXPECT_LE(key(as_reading(before)), key(r));
  EXPECT_LE(key(r), key(as_reading(after)));
}

}  // namespace
}  // namespace corvane::pac
