/*
 * Checks two ways of writing a double as decimal text. plain_float_text gives the shortest digits
 * that read back to the same value, always in positional form and never with an exponent, so very
 * large and very small values are padded with zeros. shortest_decimal gives the same digits as a
 * sign flag, a digit string and a point position. The last test parses each text back with
 * std::from_chars to confirm the round trip.
 */
#include "util/float_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <system_error>
#include <limits>
#include <string>

namespace corvane {
namespace {

// The cases cover the sign of zero, the smallest subnormal and the largest finite double. The two
// extremes show the padding that comes from refusing an exponent: hundreds of zeros after the
// significant digits, or before them.
TEST(PlainFloatText, ShortestDigitsWithoutExponent) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {-1e-7, "-0.0000001"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e21, "1000000000000000000000"},
      {1e300, "1" + std::string(300, '0')},
      {-1.5e-5, "-0.000015"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {100.0, "100"},
      {12345.678, "12345.678"},
      {0.001, "0.001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_float_text(c.value), c.text) << c.text;
  }
}

TEST(ShortestDecimal, DigitsAndPoint) {
  struct Case {
    double value;
    bool negative;
    std::string digits;
    // The number of digits that stand before the decimal point. It is zero or negative when zeros
    // follow the point before the first digit.
    long point;
  };
  // Worked examples: 16.1 is "161" with point 2, so 16.1. 0.0001 is "1" with point -3, so 0.0001
  // with three zeros after the point. Zero is "0" with point 1, whatever its sign.
  const Case cases[] = {
      {0.0, false, "0", 1},
      {-0.0, true, "0", 1},
      {16.1, false, "161", 2},
      {0.0001, false, "1", -3},
      {-2.0004, true, "20004", 1},
      {1e21, false, "1", 22},
      {5e-324, false, "5", -323},
      {0.30000000000000004, false, "30000000000000004", 0},
  };
  for (const Case& c : cases) {
    const ShortestDecimal d = shortest_decimal(c.value);
    EXPECT_EQ(d.negative, c.negative) << c.value;
    EXPECT_EQ(d.digits, c.digits) << c.value;
    EXPECT_EQ(d.point, c.point) << c.value;
  }
}

// Infinity keeps its sign but NaN never does: a negated quiet NaN still prints as "NaN".
TEST(PlainFloatText, SpecialValues) {
  EXPECT_EQ(plain_float_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(plain_float_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(plain_float_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(plain_float_text(-std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(PlainFloatText, ReadsBackToTheSameValue) {
  const double values[] = {0.1, 2.0004, 1.0 / 3.0, 6.02214076e23, 1.602176634e-19, 4.9e-320, 9007199254740993.0};
  for (double v : values) {
    const std::string text = plain_float_text(v);
    // Any exponent form would also read back correctly, so this separate check keeps the round
    // trip from passing on such text.
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    double back = 0;
    // The end pointer is compared as well, so that trailing text that from_chars would leave
    // unread counts as a failure.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(ec, std::errc{}) << text;
    EXPECT_EQ(end, text.data() + text.size()) << text;
    EXPECT_EQ(back, v) << text;
  }
}

}  // namespace
}  // namespace corvane
