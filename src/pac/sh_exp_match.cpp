#include "pac/sh_exp_match.h"

#include <cstddef>
#include <optional>

#include "pac/pac_stop.h"
#include "util/glob.h"
#include "util/unicode.h"

namespace corvane::pac {
namespace {

constexpr std::uint64_t kStepsBetweenStopChecks = std::uint64_t{1} << 14;

}  // namespace

bool sh_exp_match(std::string_view text, std::string_view pattern) {
  if (pattern.find('?') == std::string_view::npos) return glob_match(pattern, text);

  // Positions are byte offsets into the texts, always at the start of a character; the
  // texts are walked in place, a character decoded where it is compared.
  const auto char_at = [](std::string_view s, std::size_t pos) {
    std::size_t next = pos;
    return unicode::decode(s, next);
  };
  const auto after_char = [](std::string_view s, std::size_t pos) {
    std::size_t next = pos;
    unicode::decode(s, next);
    return next;
  };
  std::size_t t = 0;
  std::size_t q = 0;
  std::optional<std::size_t> star;  // pattern position of the last '*' passed
  std::size_t mark = 0;             // text position that '*' was last tried against
  std::uint64_t steps = 0;
  while (true) {
    if (t == text.size()) {
      for (; q < pattern.size(); ++q) {
        if (pattern[q] != '*') return false;
      }
      return true;
    }
    if (steps == kShExpMatchStepLimit) return false;
    // A PAC run that has overrun its budget is stopped when this returns; millions of
    // steps more would only keep its worker.
    if (steps % kStepsBetweenStopChecks == 0 && stop_is_due()) return false;
    ++steps;
    if (q < pattern.size() && pattern[q] == '*') {
      star = q;
      mark = t;
      ++q;
    } else if (q < pattern.size() && (pattern[q] == '?' || char_at(pattern, q) == char_at(text, t))) {
      q = after_char(pattern, q);
      t = after_char(text, t);
    } else if (star) {
      mark = after_char(text, mark);
      t = mark;
      q = *star + 1;
    } else {
      return false;
    }
  }
}

}  // namespace corvane::pac
