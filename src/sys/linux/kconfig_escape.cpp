/*
 * Decodes the backslash escapes of KDE configuration text in one left-to-right pass. A helper
 * measures the UTF-8 character at a position, so "\x" accepts only two single-byte hexadecimal
 * digits. The decoded bytes then pass through the lossy UTF-8 repair before they are returned.
 */
#include "sys/linux/kconfig_escape.h"

#include <cstddef>

#include "util/ascii.h"
#include "util/unicode.h"

namespace corvane {
namespace {

// The byte length of the character that starts at `pos` (at least 1).
std::size_t char_length(std::string_view text, std::size_t pos) {
  // unicode::decode advances `end` past one character. When it does not move, the length falls
  // back to 1, so a caller that steps by this length always moves forward.
  std::size_t end = pos;
  unicode::decode(text, end);
  return end > pos ? end - pos : 1;
}

}  // namespace

std::string unescape_kconfig_value(std::string_view text) {
  // Without a backslash the text is returned as it is. Like the unknown-escape case, this path
  // skips the UTF-8 repair.
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 == text.size()) {
      out += '\\';
      break;
    }
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      case ',':
      case ';':
        out += '\\';
        out += e;
        break;
      case 'x': {
        if (i >= text.size()) {
          out += 'x';
          return unicode::to_valid_utf8_lossy(out);
        }
        const std::size_t first = i;
        const std::size_t second = first + char_length(text, first);
        // With one character or none after "\x", an 'x' is appended and the rest of the text is
        // dropped. Example: "a\x4" gives "ax".
        if (second >= text.size()) {
          out += 'x';
          return unicode::to_valid_utf8_lossy(out);
        }
        const std::size_t next = second + char_length(text, second);
        // A digit counts only when it is a one-byte character. A multibyte character still
        // consumes its full length but gives -1, so "\xé1" yields 'x' and consumes both
        // characters.
        const int hi = second - first == 1 ? ascii::hex_value(text[first]) : -1;
        const int lo = next - second == 1 ? ascii::hex_value(text[second]) : -1;
        if (hi >= 0 && lo >= 0) {
          // Example: "\x41" gives hi 4 and lo 1, so the byte is 0x41. A byte above 0x7F may not
          // form UTF-8 and then becomes U+FFFD at the final repair.
          out += static_cast<char>(hi * 16 + lo);
        } else {
          out += 'x';
        }
        i = next;
        break;
      }
      default:
        // On an unknown escape the whole input is returned undecoded, and whatever `out` already
        // holds is discarded.
        return std::string(text);
    }
  }
  return unicode::to_valid_utf8_lossy(out);
}

}  // namespace corvane
