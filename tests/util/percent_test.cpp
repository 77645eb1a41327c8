#include "util/percent.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane {
namespace {

using namespace std::string_view_literals;

TEST(PercentDecodeUtf8, Table) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a%3Ab%zz%", "a:b%zz%"},
      {"%C3%A9", "\u00e9"},
      {"%c3%a9", "\u00e9"},
      {"%ff", "%ff"},                 // the decoded byte is not UTF-8
      {"ok%20%ff", "ok%20%ff"},       // nothing is partly decoded
      {"%C3", "%C3"},                 // a lone lead byte
      {"%40%3a%2F", "@:/"},
      {"%", "%"},
      {"%4", "%4"},
      {"%%41", "%A"},
      {"%g1%41", "%g1A"},
      {"100%", "100%"},
      {"%00", "\0"sv},                // NUL is valid UTF-8
      {"%E2%82%AC%F0%9F%98%80", "\u20ac\U0001F600"},
      {"%ED%A0%80", "%ED%A0%80"},     // an encoded surrogate is not UTF-8
      {"\u00e9%21", "\u00e9!"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane
