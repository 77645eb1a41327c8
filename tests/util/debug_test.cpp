#include "util/debug.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::debug {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

TEST(Quoted, LineFeedAndCombiningAccent) { EXPECT_EQ(quoted("e\n\u0301"), R"("e\n\u{301}")"); }

TEST(Quoted, Table) {
  struct Case {
    std::string in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"it's", R"("it's")"},                  // single quotes stay
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\t\r\n", R"("\t\r\n")"},
      {"a\0b"s, R"("a\0b")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},  // other Cc
      {"\u0085\u009f", R"("\u{85}\u{9f}")"},
      {"e\u0301", R"("e\u{301}")"},           // Grapheme_Extend (Mn)
      {"\u20dd", R"("\u{20dd}")"},            // Me
      {"\u09be", R"("\u{9be}")"},             // a spacing mark that is Grapheme_Extend
      {"\u200c", R"("\u{200c}")"},            // ZWNJ
      {"\u200b", R"("\u{200b}")"},            // Cf
      {"\u200d", R"("\u{200d}")"},            // Cf
      {"\u00ad\ufeff", R"("\u{ad}\u{feff}")"},
      {"\U000E0041", R"("\u{e0041}")"},       // a tag character
      {"\u00a0", R"("\u{a0}")"},              // Zs
      {"\u3000\u2009", R"("\u{3000}\u{2009}")"},
      {"\u2028", R"("\u{2028}")"},            // Zl
      {"\u2029", R"("\u{2029}")"},            // Zp
      {"\ue000", R"("\u{e000}")"},            // Co
      {"\U000F0000\U0010FFFD", R"("\u{f0000}\u{10fffd}")"},
      {"\u0378", R"("\u{378}")"},             // Cn, unassigned
      {"\ufffe\U0010FFFF", R"("\u{fffe}\u{10ffff}")"},  // noncharacters are Cn too
      {"a b", R"("a b")"},                    // the space is not escaped
      {"\u00e9\u20ac\U0001F600", "\"\u00e9\u20ac\U0001F600\""},
      {"\U0001F44D\U0001F3FB", "\"\U0001F44D\U0001F3FB\""},  // a skin-tone modifier is not Grapheme_Extend
      {"\u0903", "\"\u0903\""},                // a spacing mark that is not
      {"\xff", "\"\uFFFD\""},                  // ill-formed bytes do not come through
  };
  // PrintToString puts the input into the failure message, since many inputs are invisible when
  // printed.
  for (const Case& c : cases) EXPECT_EQ(quoted(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Quoted, AppendsToExistingText) {
  std::string out = "unknown precedence ";
  // append_quoted adds to the end of out and keeps the text already there.
  append_quoted(out, "IGNORE");
  EXPECT_EQ(out, R"(unknown precedence "IGNORE")");
}

TEST(DurationText, Table) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string_view text;
  };
  // The unit is the largest one the magnitude reaches, up to seconds, and trailing zeros of the
  // fraction are dropped: 2010us is 2.010ms, printed "2.01ms", and a year stays "31536000s".
  const Case cases[] = {
      {0ns, "0ns"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {1001ns, "1.001\u00b5s"},
      {999999ns, "999.999\u00b5s"},
      {1ms, "1ms"},
      {1500us, "1.5ms"},
      {250ms, "250ms"},
      {2010us, "2.01ms"},
      {1000001ns, "1.000001ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {5s, "5s"},
      {1500ms, "1.5s"},
      {12345ms, "12.345s"},
      {1000001us, "1.000001s"},
      {1000000001ns, "1.000000001s"},
      {60s, "60s"},
      {std::chrono::hours(24 * 365), "31536000s"},
      {-5s, "-5s"},
      {-1500us, "-1.5ms"},
      {std::chrono::nanoseconds::max(), "9223372036.854775807s"},
      {std::chrono::nanoseconds::min(), "-9223372036.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.d), c.text) << c.d.count();
}

TEST(WallTimeRendering, Table) {
  EXPECT_EQ(wall_time(WallTime{1700000000, 5}), "SystemTime { tv_sec: 1700000000, tv_nsec: 5 }");
  EXPECT_EQ(wall_time(WallTime{0, 0}), "SystemTime { tv_sec: 0, tv_nsec: 0 }");
  // The fields are printed as stored, so negative seconds with positive nanoseconds are not
  // normalized.
  EXPECT_EQ(wall_time(WallTime{-1, 999999999}), "SystemTime { tv_sec: -1, tv_nsec: 999999999 }");
}

TEST(Rendering, RecordOfListsAndTime) {
  const std::vector<std::string> none;
  // Fields appear in the given order as "name: value", separated by ", ", inside braces after the
  // type name.
  const std::string text =
      record("ProxyConfig", {{"effective", "Direct"},
                             {"sources", list(none, [](const std::string& s) { return s; })},
                             {"fallbacks", list(none, [](const std::string& s) { return s; })},
                             {"captured_at", wall_time(WallTime{1700000000, 5})}});
  EXPECT_EQ(text,
            "ProxyConfig { effective: Direct, sources: [], fallbacks: [], captured_at: SystemTime { tv_sec: "
            "1700000000, tv_nsec: 5 } }");
}

TEST(Rendering, RecordAndTupleShapes) {
  EXPECT_EQ(record("P", {{"a", "1"}}), "P { a: 1 }");
  // With no fields only the name is printed, with no empty braces, as tuple does below.
  EXPECT_EQ(record("Unit", {}), "Unit");
  EXPECT_EQ(tuple("EnvironmentVariable", {quoted("http_proxy")}), R"(EnvironmentVariable("http_proxy"))");
  EXPECT_EQ(tuple("Pair", {"a", "b"}), "Pair(a, b)");
  EXPECT_EQ(tuple("Direct", {}), "Direct");
  // pair adds no quotes of its own; the second element arrives already quoted.
  EXPECT_EQ(pair("a", "\"b\""), R"((a, "b"))");
  EXPECT_EQ(boolean(true), "true");
  EXPECT_EQ(boolean(false), "false");
}

TEST(Rendering, ListsOptionalsAndMaps) {
  const std::vector<int> numbers{1, 2, 3};
  const auto decimal = [](int v) { return std::to_string(v); };
  EXPECT_EQ(list(numbers, decimal), "[1, 2, 3]");
  EXPECT_EQ(list(std::vector<int>{}, decimal), "[]");
  const std::vector<std::string> texts{"a", "b\"c"};
  EXPECT_EQ(list(texts, [](const std::string& s) { return quoted(s); }), R"(["a", "b\"c"])");

  EXPECT_EQ(optional(std::optional<int>{8080}, decimal), "Some(8080)");
  EXPECT_EQ(optional(std::optional<int>{}, decimal), "None");
  EXPECT_EQ(optional(std::optional<std::string>{"x"}, [](const std::string& s) { return quoted(s); }),
            R"(Some("x"))");

  const std::map<std::string, int> entries{{"Http", 1}, {"Https", 2}};
  // Entries follow the map's own order as "key: value" inside braces.
  EXPECT_EQ(map(entries, [](const std::string& k) { return k; }, decimal), "{Http: 1, Https: 2}");
  EXPECT_EQ(map(std::map<std::string, int>{}, [](const std::string& k) { return k; }, decimal), "{}");
}

}  // namespace
}  // namespace corvane::debug
