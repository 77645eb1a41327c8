// A double in plain positional notation with the fewest digits that read back to it.
#pragma once

#include <string>

namespace corvane {

// No exponent ever: 0 → "0", -0.0 → "-0", -1.5 → "-1.5", -1e-7 → "-0.0000001",
// 1e21 → "1000000000000000000000"; the special values are "inf", "-inf" and "NaN".
std::string plain_float_text(double value);

}  // namespace corvane
