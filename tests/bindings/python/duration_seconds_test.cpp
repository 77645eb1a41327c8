#include "duration_seconds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::py {
namespace {

struct Case {
  double seconds;
  SecondsAndNanos expected;
};

TEST(DurationFromSeconds, RoundsTheExactValueToTheNearestNanosecond) {
  const Case cases[] = {
      {0.0, {0, 0}},
      {-0.0, {0, 0}},
      {0.2, {0, 200'000'000}},
      {16.1, {16, 100'000'000}},  // 16.1 is 16.10000000000000142...: no extra nanosecond
      {2.7, {2, 700'000'000}},
      {1.0 / 1024, {0, 976'562}},      // exactly 976562.5 ns: the tie goes to the even count
      {3.0 / 1024, {0, 2'929'688}},    // exactly 2929687.5 ns: to the even count, upwards
      {0.999e-9, {0, 1}},
      {0.4e-9, {0, 0}},
      {std::nextafter(1.0, 0.0), {1, 0}},  // a hair below one second rounds up to it
      {86400.0, {86400, 0}},
      {std::numeric_limits<double>::denorm_min(), {0, 0}},
      {18446744073709549568.0, {18446744073709549568ull, 0}},  // the largest double below 2^64
  };
  for (const Case& c : cases) {
    auto got = duration_from_seconds(c.seconds);
    ASSERT_TRUE(got) << c.seconds;
    EXPECT_EQ(got->seconds, c.expected.seconds) << c.seconds;
    EXPECT_EQ(got->nanos, c.expected.nanos) << c.seconds;
  }
}

TEST(DurationFromSeconds, RefusesNegativeNanInfiniteAndTooBig) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(duration_from_seconds(-1.0).error(), kDurationNegative);
  EXPECT_EQ(duration_from_seconds(-1e-300).error(), kDurationNegative);
  EXPECT_EQ(duration_from_seconds(-inf).error(), kDurationNegative);
  EXPECT_EQ(duration_from_seconds(std::nan("")).error(), kDurationTooBig);
  EXPECT_EQ(duration_from_seconds(inf).error(), kDurationTooBig);
  EXPECT_EQ(duration_from_seconds(18446744073709551616.0).error(), kDurationTooBig);
  EXPECT_EQ(kDurationNegative, "cannot convert float seconds to Duration: value is negative");
  EXPECT_EQ(kDurationTooBig, "cannot convert float seconds to Duration: value is either too big or NaN");
}

TEST(DurationFromSeconds, NanosecondCountSaturates) {
  EXPECT_EQ(to_nanoseconds({1, 5}), std::chrono::nanoseconds(1'000'000'005));
  EXPECT_EQ(to_nanoseconds({18446744073709549568ull, 0}), std::chrono::nanoseconds::max());
  EXPECT_EQ(to_nanoseconds({9'223'372'035, 999'999'999}), std::chrono::nanoseconds(9'223'372'035'999'999'999));
}

}  // namespace
}  // namespace corvane::py
