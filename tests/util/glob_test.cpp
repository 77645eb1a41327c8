#include "util/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane {
namespace {

struct GlobCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

TEST(GlobMatch, Table) {
  const GlobCase cases[] = {
      // '*' alone matches everything, the empty text too.
      {"*", "", true},
      {"*", "anything at all", true},
      {"**", "", true},
      // The suffix never overlaps the prefix.
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"a*a", "aba", true},
      // Middle segments are found in order.
      {"a*b*c", "axbyc", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "acb", false},
      {"a*b*c", "abcb", false},
      {"*b*", "abc", true},
      {"*b*", "ac", false},
      {"a**b", "ab", true},
      // No '*': equality, case included.
      {"abc", "abc", true},
      {"abc", "ABC", false},
      {"abc", "abcd", false},
      {"", "", true},
      {"", "x", false},
      // '?' and brackets are ordinary characters.
      {"a?c", "abc", false},
      {"a?c", "a?c", true},
      {"[ab]*", "[ab]x", true},
      {"[ab]*", "a", false},
      // Domain-style patterns.
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "example.com", false},
      {"*example.com", "example.com", true},
      {"10.*", "10.1.2.3", true},
      {"10.*", "110.1.2.3", false},
      // A segment must not be matched across the suffix.
      {"*ab*ab", "ab", false},
      {"*ab*ab", "abab", true},
      // Bytes, not characters.
      {"\xC3*", "\xC3\xA9", true},
      {"*\xA9", "\xC3\xA9", true},
  };
  for (const GlobCase& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

TEST(GlobMatch, LongStarHeavyInputsFinish) {
  // A pattern that would make a backtracking matcher explode; the leftmost-segment
  // method answers it in one pass.
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b";
  const std::string text(100'000, 'a');
  EXPECT_FALSE(glob_match(pattern, text));
  EXPECT_TRUE(glob_match(pattern, text + "b"));
  // A long segment that almost matches everywhere.
  const std::string segment = std::string(5'000, 'a') + "b";
  EXPECT_FALSE(glob_match("*" + segment + "*", text));
  EXPECT_TRUE(glob_match("*" + segment + "*", text + "b"));
}

TEST(GlobMatch, EmbeddedNulIsAnOrdinaryByte) {
  using namespace std::string_view_literals;
  EXPECT_TRUE(glob_match("a*\0b"sv, "axy\0b"sv));
  EXPECT_FALSE(glob_match("a*\0b"sv, "axyb"sv));
}

}  // namespace
}  // namespace corvane
