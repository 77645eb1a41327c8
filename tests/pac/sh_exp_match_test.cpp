#include "pac/sh_exp_match.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::pac {
namespace {

TEST(ShExpMatch, Cases) {
  const struct {
    std::string_view text, pattern;
    bool matches;
  } cases[] = {
      {"ab", "a?", true},
      {"a", "a?", false},
      {"a", "a?*", false},
      {"abc", "?*", true},
      {"", "?", false},
      {"", "*", true},
      {"", "**?", false},
      {"", "", true},
      {"x", "", false},
      {"\u00e9", "?", true},
      {"\u00e9", "??", false},
      {"\u00e9t\u00e9", "?t?", true},
      {"ABC", "a?c", false},
      {"aXbYc", "a*b?c", true},
      {"abcbd", "a*b?", true},    // backtracks past the first b
      {"abcbdx", "a*b?", false},
      {"mississippi", "m*iss*?pi", true},
      {"mississippi", "m*iss*?ppx", false},
      {"x.a.b", "*.a.b", true},  // no '?': the '*' glob
      {"a.b", "*.a.b", false},
      {"a*c", "a?c", true},
      {"abc", "*?*?*?*", true},
      {"ab", "*?*?*?*", false},
      // Characters of several bytes on both sides, and backtracking over them.
      {"ab\u65e5cd\u65e5", "*\u65e5?d\u65e5", true},
      {"\u65e5\u65e5x\u65e5y", "*\u65e5?", true},
      {"\u65e5\u65e5x\u65e5yz", "*\u65e5?", false},
      {"\U0001F600a", "??", true},
      {"\U0001F600", "\u00e9?", false},
      {"\u00e9\U0001F600", "\u00e9?", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sh_exp_match(c.text, c.pattern), c.matches) << '"' << c.text << "\" against \"" << c.pattern << '"';
  }
}

TEST(ShExpMatch, GivesUpAfterTheStepLimit) {
  // The text ends with 2000 a's, "b" and one more character, so the pattern matches; but
  // each restart of the '*' walks up to 2001 characters before it fails on the 'b'.
  const std::string pattern = "*" + std::string(2000, 'a') + "b?";
  const std::string short_text = std::string(5000, 'a') + "bc";   // about 6 million steps
  const std::string long_text = std::string(20000, 'a') + "bc";   // about 36 million steps
  EXPECT_TRUE(sh_exp_match(short_text, pattern));
  EXPECT_FALSE(sh_exp_match(long_text, pattern));
  // Without '?' the same shape is a glob, which has no limit.
  EXPECT_TRUE(sh_exp_match(long_text, "*" + std::string(2000, 'a') + "bc"));
}

}  // namespace
}  // namespace corvane::pac
