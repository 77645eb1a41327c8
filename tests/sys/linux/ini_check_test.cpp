/*
 * Checks ini_refusal, which returns no value for text the reader accepts and otherwise one message
 * naming the first fault by its line, and, for an empty key, by its column too. Accepted and
 * refused texts are each listed in a table and checked one by one, with the text printed when a
 * check fails.
 */
#include "sys/linux/ini_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

TEST(IniRefusal, AcceptsWhatTheReaderAccepts) {
  const std::string accepted[] = {
      "",
      "\n\n  \t\n",
      "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy:3128\n",
      "# [unclosed in a comment\n  #=x\n",
      "; comment=\n",  // ';' starts no comment, and "; comment" is a key
      "key without value\n[$i]\n[a][b]\n",
      "[a]=b\n",  // a section line, whatever follows
      "k:v\n",    // ':' separates nothing
      "Proxy Config Script=a=b\n",
      "k=\n",
      "\u00e9=x\r\n",
      "[Proxy Settings][x\n",  // a later unclosed segment is the scanner's business
  };
  for (const auto& text : accepted) EXPECT_EQ(ini_refusal(text), std::nullopt) << text;
}

// A key left empty after blanks gets the column of its '=': in "  \t= v" two spaces and a tab come
// first, so column 4. When a text holds two faults, only the earlier line is named.
TEST(IniRefusal, NamesTheFirstFaultByLine) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"=value", "line 1:1: Key cannot be empty"},
      {"[Proxy Settings]\nProxyType=1\n=value\n", "line 3:1: Key cannot be empty"},
      {"a=1\n  \t= v\n", "line 2:4: Key cannot be empty"},
      {"a=1\r\n=b\r\n", "line 2:1: Key cannot be empty"},
      {"\u00a0\u00a0=x", "line 1:3: Key cannot be empty"},  // columns count characters
      {"[Proxy Settings\nk=v\n", "line 1: Found opening bracket for section name but no closing bracket"},
      {"a=1\n\n  [x\n=late\n", "line 3: Found opening bracket for section name but no closing bracket"},
      {"=first\n[second\n", "line 1:1: Key cannot be empty"},
      {"[\n", "line 1: Found opening bracket for section name but no closing bracket"},
  };
  // The expected message is wrapped in an optional so that a result of no value fails the
  // comparison instead of matching by accident.
  for (const auto& c : cases) EXPECT_EQ(ini_refusal(c.text), std::optional<std::string>(c.message)) << c.text;
}

}  // namespace
}  // namespace corvane
