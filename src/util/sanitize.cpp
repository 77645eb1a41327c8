#include "util/sanitize.h"

#include "util/redact.h"
#include "util/unicode.h"

namespace corvane {
namespace {

constexpr std::size_t kMessageLimit = 256;  // characters

}  // namespace

std::string replace_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = unicode::decode(text, pos);
    if (unicode::is_control(cp)) {
      out += '.';
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string sanitize_message(std::string_view text) {
  // Foreign text may be any bytes; the message must be text.
  const std::string valid = unicode::to_valid_utf8_lossy(text);
  // Tabs and line feeds are gone before masking, so only spaces end a segment there.
  // Masking stops at a blank or a "//", yet a password may hold either. As a rejected
  // value would be withheld in that doubt, everything from the first place a password
  // could begin up to the last '@' becomes one "***".
  const std::string masked = mask_passwords(replace_control_chars(valid));

  const std::size_t cut = unicode::offset_of_char(masked, kMessageLimit);
  std::string out = replace_control_chars(std::string_view(masked).substr(0, cut));
  if (cut < masked.size()) out += "\u2026";
  return out;
}

}  // namespace corvane
