#include "util/percent.h"

#include "util/ascii.h"
#include "util/unicode.h"

namespace corvane {
namespace {

using ascii::hex_value;

}  // namespace

std::string percent_decode_utf8(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && text.size() - i >= 3) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // All or nothing: a decoding that is not UTF-8 leaves the text as it was written.
  if (!unicode::is_valid_utf8(out)) return std::string(text);
  return out;
}

}  // namespace corvane
