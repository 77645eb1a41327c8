#include "pac/sh_exp_match.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "util/glob.h"
#include "util/unicode.h"

namespace corvane::pac {
namespace {

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(unicode::decode(text, pos));
  return out;
}

}  // namespace

bool sh_exp_match(std::string_view text, std::string_view pattern) {
  if (pattern.find('?') == std::string_view::npos) return glob_match(pattern, text);

  const std::vector<char32_t> s = characters(text);
  const std::vector<char32_t> p = characters(pattern);
  std::size_t t = 0;
  std::size_t q = 0;
  std::optional<std::size_t> star;  // pattern position of the last '*' passed
  std::size_t mark = 0;             // text position that '*' was last tried against
  std::uint64_t steps = 0;
  while (true) {
    if (t == s.size()) {
      for (; q < p.size(); ++q) {
        if (p[q] != U'*') return false;
      }
      return true;
    }
    if (steps == kShExpMatchStepLimit) return false;
    ++steps;
    if (q < p.size() && p[q] == U'*') {
      star = q;
      mark = t;
      ++q;
    } else if (q < p.size() && (p[q] == U'?' || p[q] == s[t])) {
      ++q;
      ++t;
    } else if (star) {
      ++mark;
      t = mark;
      q = *star + 1;
    } else {
      return false;
    }
  }
}

}  // namespace corvane::pac
