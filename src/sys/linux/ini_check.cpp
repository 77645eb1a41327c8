/*
 * Walks the text line by line and returns the INI reader's refusal for the first unclosed section
 * bracket or empty key, or none.
 */
#include "sys/linux/ini_check.h"

#include <cstddef>
#include <format>

#include "util/unicode.h"

namespace corvane {

std::optional<std::string> ini_refusal(std::string_view text) {
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // The last line needs no '\n': npos ends the loop, and a trailing '\n' adds no empty line.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

    const std::string_view trimmed = unicode::trim_white_space(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      if (trimmed.find(']') == std::string_view::npos)
        return std::format("line {}: Found opening bracket for section name but no closing bracket", number);
      continue;
    }
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    if (unicode::trim_white_space(trimmed.substr(0, eq)).empty()) {
      // Counts characters, not bytes, up to the first '=' of the untrimmed line: "  =x" gives
      // column 3.
      const std::size_t column = unicode::count_chars(line.substr(0, line.find('='))) + 1;
      return std::format("line {}:{}: Key cannot be empty", number, column);
    }
  }
  return std::nullopt;
}

}  // namespace corvane
