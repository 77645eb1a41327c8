// A double in plain positional notation with the fewest digits that read back to it.
#pragma once

#include <string>

namespace corvane {

// The shortest decimal that reads back to a finite double: the value is
// (negative ? -1 : 1) × 0.<digits> × 10^point. `digits` holds no leading zero except for
// zero itself ("0"), and no trailing zero.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  long point = 0;
};

// `value` must be finite.
ShortestDecimal shortest_decimal(double value);

// No exponent ever: 0 → "0", -0.0 → "-0", -1.5 → "-1.5", -1e-7 → "-0.0000001",
// 1e21 → "1000000000000000000000"; the special values are "inf", "-inf" and "NaN".
std::string plain_float_text(double value);

}  // namespace corvane
