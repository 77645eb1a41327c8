#include "sys/linux/kconfig_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(UnescapeKconfigValue, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {R"(a\sb\x41\,)", R"(a bA\,)"},
      {R"(\\)", "\\"},
      {R"(\n\r\t\s)", "\n\r\t "},
      {R"(a\;b\,c)", R"(a\;b\,c)"},
      {R"(\x4a\x4A\x6b)", "JJk"},
      {R"(\x00z)", std::string("\0z", 2)},
      {R"(\xZZ1)", "x1"},
      {R"(\x4Z1)", "x1"},
      {R"(\x41)", "A"},
      {R"(ab\xA)", "abx"},
      {R"(ab\x)", "abx"},
      {R"(\xA\s)", "xs"},  // "A\" are the two characters consumed, then "s" is plain
      {"\\x\u00e91", "x"},  // 'é' is one character: "\x" is followed by two, not hex
      {"\\x\u00e9", "x"},   // followed by one character only: 'x' ends the text
      {R"(end\)", R"(end\)"},
      {R"(\xE9)", "\uFFFD"},
      {R"(\xC3\xA9)", "\u00e9"},
      {R"(\xC3)", "\uFFFD"},
      {R"(\q)", R"(\q)"},
      {R"(\s\q\x41)", R"(\s\q\x41)"},  // an unknown escape anywhere leaves the whole text as it was
      {R"(\S)", R"(\S)"},
      {"caf\u00e9\\s", "caf\u00e9 "},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_kconfig_value(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane
