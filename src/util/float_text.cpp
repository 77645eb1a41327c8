/*
 * Turns a double into the shortest decimal that reads back to it, and then into plain positional
 * text. shortest_decimal takes the shortest round-trip output of std::to_chars in scientific form
 * and splits it into sign, digits and point position. plain_float_text deals with NaN and the
 * infinities first, since shortest_decimal needs a finite value, then places the point among the
 * digits, padding with zeros on either side.
 */
#include "util/float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace corvane {

ShortestDecimal shortest_decimal(double value) {
  // The shortest round-trip digits in scientific form: "-d.ddde±x".
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return {false, "0", 1};  // cannot happen for 64 characters
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

  ShortestDecimal out;
  if (text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  // from_chars reads a leading '-' for a negative exponent but not a '+', which is why the '+' is
  // stripped first.
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // Dropping the '.' leaves the significant digits: "1.5e+00" gives "15" with exponent 0, so the
  // point sits after 1 digit, 0.15 × 10^1.
  for (char c : mantissa) {
    if (c != '.') out.digits += c;
  }
  // The value is 0.<digits> × 10^(exponent + 1).
  out.point = static_cast<long>(exponent) + 1;
  return out;
}

std::string plain_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  const ShortestDecimal d = shortest_decimal(value);
  std::string out = d.negative ? "-" : "";
  const auto count = static_cast<long>(d.digits.size());
  // Leading zeros after "0.": 1e-7 has digits "1" and point -6, giving "0." plus six zeros plus
  // "1".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= count) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - count), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
  return out;
}

}  // namespace corvane
