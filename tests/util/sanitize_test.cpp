#include "util/sanitize.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/unicode.h"

namespace corvane {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ReplaceControlChars, EveryCcCharacterBecomesADot) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"x\ty\nz", "x.y.z"},
      {"\0\x01\x1f\x7f"sv, "...."},
      {"a\u0080b\u0085c\u009fd", "a.b.c.d"},  // C1 controls, two bytes each, one dot each
      {"\u00a0\u200b\u2028\u00e9", "\u00a0\u200b\u2028\u00e9"},  // not Cc
      {"\r\n", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_control_chars(c.in), c.out) << testing::PrintToString(std::string(c.in));
}

TEST(SanitizeMessage, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"x\ty\nz", "x.y.z"},
      {"http://user:pw@proxy:3128\tmore", "http://user:***@proxy:3128.more"},
      // Tabs and line feeds no longer break segments once replaced: the whole password is masked.
      {"http://u:p\tw@h", "http://u:***@h"},
      {"http://u:p@q\nx@h", "http://u:***@h"},
      // Only the password is masked; the words around the URL stay.
      {"FindProxyForURL failed: see http://user:secret@x.example/p",
       "FindProxyForURL failed: see http://user:***@x.example/p"},
      {"GDBus.Error:org.example.Error.Test: bad http://alice:s3cret@proxy.example:3128/",
       "GDBus.Error:org.example.Error.Test: bad http://alice:***@proxy.example:3128/"},
      {"a:b http://user:pw@h.example/", "a:b http://user:***@h.example/"},
      {"see u:p@h and v:q@i", "see u:***@h and v:***@i"},
      {"see http://u:p@h http://v:q@k now", "see http://u:***@h http://v:***@k now"},
      {"error: http://u:p@h: refused", "error: http://u:***@h: refused"},
      {"mail bob@example.com or http://alice@h", "mail bob@example.com or http://alice@h"},
      {"see http://example.com and mail bob@x", "see http://example.com and mail bob@x"},
            // A password holding a space: masking would show the part before it ("1234") or the
      // part after it ("abcd"), so everything from the first separator up to the last '@' is
      // masked.
      {"http://u:1234 abcd@h:99999", "http://u:***@h:99999"},
      {"http://u:pa ss@h", "http://u:***@h"},
      {"http://user://pa ss@h", "http://user:***@h"},
      {"u:1234 abcd efgh@h", "u:***@h"},
      {"u:12 34@h:5@x", "u:***@x"},
      {"u:12 http://x@h", "u:***@h"},
      {"proxy http://u:a b c@h failed", "proxy http://u:***@h failed"},
      // So is a message whose '@' follows words after a separator: its words may be a password.
      {"Error: connection to admin@corp refused", "Error:***@corp refused"},
      {"bob@h:80 c@d", "bob@h:***@d"},
      // A password holding an '@' and then a "//", which makes that '@' end a user
      // information of its own.
      {"http://user:P@ss//w0rd@proxy:8080", "http://user:***@proxy:8080"},
      // Without an '@' there is no password; sanitising never withholds.
      {"user:pass", "user:pass"},
      {"SyntaxError: unexpected token at pac.js:3", "SyntaxError: unexpected token at pac.js:3"},
      {"a\0b"s, "a.b"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_message(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(SanitizeMessage, MasksAPasswordHoldingAnAtThenABlank) {
  // After an '@' that follows a separator, the words up to a later '@' whose user
  // information shows no separator of its own may be the rest of the password: masking
  // alone would show them ("ss word"), so everything from the first separator up to that
  // '@' is masked.
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"see http://u:p@ss word@h.example now", "see http://u:***@h.example now"},
      {"u:pw@ss w0rd@h.example", "u:***@h.example"},
      {"PAC: see http://u:p@ss word@h.example:8080/x now", "PAC:***@h.example:8080/x now"},
      {"http://u:p@ss  word@h", "http://u:***@h"},
      {"http://u:p@a b c@h failed", "http://u:***@h failed"},
      {"u%3Apw@ss w0rd@h", "u%3A***@h"},
      {"http://u:p@s@s wo@rd@h", "http://u:***@h"},
      {"http://u:p@q r@s t@h", "http://u:***@h"},
      {"http://u:p@ss word//x@h", "http://u:***@h"},
      {"http://u:p@ss\tword x@h", "http://u:***@h"},
      // The same after a URL whose password masking finds by itself.
      {"see http://v:q@k and http://u:p@ss word@h", "see http://v:***@h"},
  };
  for (const Case& c : cases) {
    const std::string out = sanitize_message(c.in);
    EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(sanitize_message(out), out) << testing::PrintToString(c.in);
  }
}

TEST(SanitizeMessage, CutsAt256CharactersNotBytes) {
  struct Case {
    std::string piece;  // one character
    std::size_t count;
    bool cut;
  };
  const Case cases[] = {
      {"x", 255, false}, {"x", 256, false}, {"x", 257, true}, {"x", 300, true},
      {"\u00e9", 256, false}, {"\u00e9", 257, true}, {"\u20ac", 300, true}, {"\U0001F600", 256, false},
      {"\U0001F600", 1000, true},
  };
  for (const Case& c : cases) {
    const std::string message = repeat(c.piece, c.count);
    const std::string out = sanitize_message(message);
    const std::string expected = c.cut ? repeat(c.piece, 256) + "\u2026" : message;
    EXPECT_EQ(out, expected) << c.piece << " x " << c.count;
    EXPECT_TRUE(unicode::is_valid_utf8(out));
  }
}

TEST(SanitizeMessage, MasksBeforeItCuts) {
  // The password starts at character 256 of the input; masking first leaves only the
  // start of "***" at the cut, where cutting first would leave the password's first letter.
  const std::string prefix = repeat("m", 245) + " http://u:";
  ASSERT_EQ(unicode::count_chars(prefix), 255u);
  const std::string out = sanitize_message(prefix + "secretpassword@proxy");
  EXPECT_EQ(out, prefix + "*\u2026");
}

TEST(SanitizeMessage, ControlCharactersAreReplacedBeforeCounting) {
  // A C1 control is two bytes but one character, and comes out as one dot.
  const std::string message = repeat("\u0085", 300);
  EXPECT_EQ(sanitize_message(message), repeat(".", 256) + "\u2026");
}

TEST(SanitizeMessage, TotalOnHugeInput) {
  std::string message;
  for (int i = 0; i < 100'000; ++i) message += "u@p\0\n "s;
  std::string out = sanitize_message(message);
  EXPECT_EQ(unicode::count_chars(out), 257u);
  EXPECT_TRUE(out.starts_with("u@p.. u@p.. "));
  EXPECT_EQ(out.find('\0'), std::string::npos);

  // Each password is masked on its own.
  message.clear();
  for (int i = 0; i < 100'000; ++i) message += "u:p@\0\n "s;
  out = sanitize_message(message);
  EXPECT_EQ(unicode::count_chars(out), 257u);
  EXPECT_TRUE(out.starts_with("u:***@.. u:***@.. ")) << out;
  EXPECT_EQ(out.find('p'), std::string::npos);

  // One password holding a space, far from the start: all from the first separator to
  // the last '@' is one mask.
  message = "u:";
  for (int i = 0; i < 100'000; ++i) message += "p\0\n ";
  message += "x@h";
  EXPECT_EQ(sanitize_message(message), "u:***@h");
}

TEST(SanitizeMessage, SanitisingAgainChangesNothing) {
  const std::string cases[] = {
      "http://u:p@h http://v:q@k",
      "a://b@http://u:p@h",
      // Found by fuzzing: after an '@', a second "://" of the same word once counted as a
      // scheme for one step and as a separator for the other.
      "error at h\0http://a1\0@h1p://a:1://b:2:3\x95ht: r2@ https://b:2@h2:2@ htt/b//b:2@h2:2@ "
      "https://@:2:31ht: reps://b:2:3\x95ht: refused"s,
      // Masking the first password drops the "//" that kept the two '@' apart.
      "x:y@a:b//c@h",
      // The cut falls between an '@' and the one that ends its user information.
      repeat("w", 250) + " a@b:c@d",
      "u:p@h " + repeat("w", 246) + " a:b@c",
      "see u:p@h and v:q@i",
  };
  for (const std::string& c : cases) {
    const std::string once = sanitize_message(c);
    EXPECT_EQ(sanitize_message(once), once) << testing::PrintToString(c);
  }
}

TEST(SanitizeMessage, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"bad \xff byte", "bad \ufffd byte"},
      {"cut \xe2\x82", "cut \ufffd"},
      {"\xc0\xaf", "\ufffd\ufffd"},                       // an overlong form
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},              // a surrogate
      {"http://u:p\xff@h", "http://u:***@h"},               // masked after the conversion
      {"\xc2\x85", "."},                                    // a well-formed C1 control
  };
  for (const Case& c : cases) {
    const std::string out = sanitize_message(c.in);
    EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(unicode::is_valid_utf8(out)) << testing::PrintToString(c.in);
  }
  // Cut by characters after the conversion: 300 bad bytes are 300 characters.
  const std::string bad(300, '\xfe');
  EXPECT_EQ(sanitize_message(bad), repeat("\ufffd", 256) + "\u2026");
}

}  // namespace
}  // namespace corvane
