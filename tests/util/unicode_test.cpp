#include "util/unicode.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane::unicode {
namespace {

using namespace std::string_view_literals;

TEST(Unicode, DecodeWalksScalarsOfEveryLength) {
  const std::string_view text = "a\u00e9\u20ac\U0001F600"sv;
  std::size_t pos = 0;
  EXPECT_EQ(decode(text, pos), U'a');
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(decode(text, pos), U'\u00e9');
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(decode(text, pos), U'\u20ac');
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(decode(text, pos), U'\U0001F600');
  EXPECT_EQ(pos, 10u);
  // At the end: U+FFFD, and the position does not run past the text.
  EXPECT_EQ(decode(text, pos), U'\uFFFD');
  EXPECT_EQ(pos, 10u);
}

TEST(Unicode, DecodeStaysInsideTruncatedSequences) {
  const std::string_view text = "\xE2\x82"sv;  // the first two bytes of U+20AC
  std::size_t pos = 0;
  EXPECT_EQ(decode(text, pos), U'\uFFFD');
  EXPECT_EQ(pos, 2u);
}

TEST(Unicode, AppendUtf8RoundTripsAndReplacesNonScalars) {
  struct Case {
    char32_t cp;
    std::string_view bytes;
  };
  const Case cases[] = {
      {U'\0', "\0"sv},
      {U'A', "A"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
      {0xD800, "\xEF\xBF\xBD"sv},    // a surrogate is not a scalar
      {0x110000, "\xEF\xBF\xBD"sv},  // beyond Unicode
  };
  for (const Case& c : cases) {
    std::string out;
    append_utf8(out, c.cp);
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(Unicode, CountsCharactersNotBytes) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("\u00e9t\u00e9"), 3u);
  EXPECT_EQ(count_chars("\U0001F600\0x"sv), 3u);
}

TEST(Unicode, OffsetOfCharStopsAtScalarBoundaries) {
  const std::string_view text = "\u00e9\u20acx"sv;
  EXPECT_EQ(offset_of_char(text, 0), 0u);
  EXPECT_EQ(offset_of_char(text, 1), 2u);
  EXPECT_EQ(offset_of_char(text, 2), 5u);
  EXPECT_EQ(offset_of_char(text, 3), 6u);
  EXPECT_EQ(offset_of_char(text, 100), 6u);
}

TEST(Unicode, ValidityAndLossyConversion) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view lossy;
  };
  const Case cases[] = {
      {""sv, true, ""sv},
      {"plain \u00e9 \U0001F600"sv, true, "plain \u00e9 \U0001F600"sv},
      {"a\0b"sv, true, "a\0b"sv},
      {"\xFF"sv, false, "\uFFFD"sv},
      {"\xC0\xAF"sv, false, "\uFFFD\uFFFD"sv},           // overlong '/', each byte its own subpart
      {"\xE0\x80\xAF"sv, false, "\uFFFD\uFFFD\uFFFD"sv},  // overlong three-byte form
      {"\xED\xA0\x80"sv, false, "\uFFFD\uFFFD\uFFFD"sv},  // a surrogate
      {"\xF4\x90\x80\x80"sv, false, "\uFFFD\uFFFD\uFFFD\uFFFD"sv},  // above U+10FFFF
      {"\xE2\x82x"sv, false, "\uFFFDx"sv},                // one maximal subpart, one U+FFFD
      {"\xF0\x9F\x98"sv, false, "\uFFFD"sv},              // truncated at the end
      {"a\x80z"sv, false, "a\uFFFDz"sv},                  // a lone continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(to_valid_utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
  for (const char32_t cp : std::initializer_list<char32_t>{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                            0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Look-alikes that are not White_Space: zero width space, word joiner, BOM, Mongolian
  // vowel separator, and ordinary characters.
  for (const char32_t cp : std::initializer_list<char32_t>{0x00, 0x08, 0x0E, 0x1F, 0x41, 0x200B, 0x2060, 0xFEFF, 0x180E, 0x1F600}) {
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Unicode, GraphemeExtendComesFromTheUnicodeData) {
  // Combining marks, enclosing marks, ZWNJ, half-width voicing marks, tag characters, and
  // spacing marks that are listed as extending.
  for (const char32_t cp : std::initializer_list<char32_t>{0x0301, 0x0300, 0x20DD, 0x200C, 0xFF9E, 0xE0020, 0xE007F, 0x09BE, 0xFE0F}) {
    EXPECT_TRUE(is_grapheme_extend(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Emoji skin-tone modifiers extend a cluster but are not Grapheme_Extend; ZWJ and
  // ordinary spacing marks are not either.
  for (const char32_t cp : std::initializer_list<char32_t>{0x1F3FB, 0x1F3FF, 0x200D, 0x0903, 0x0041, 0x0020, 0x110000}) {
    EXPECT_FALSE(is_grapheme_extend(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Unicode, TrimRemovesWhiteSpaceOfEveryKindAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\n\u00a0x\u3000\u2029", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not White_Space
      {"\u00e9 ", "\u00e9"},
      {" \u00a0\u00e9\u00a0", "\u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Unicode, ContainsWhiteSpace) {
  EXPECT_FALSE(contains_white_space(""));
  EXPECT_FALSE(contains_white_space("abc\u200b"));
  EXPECT_TRUE(contains_white_space("a b"));
  EXPECT_TRUE(contains_white_space("a\u3000b"));
  EXPECT_TRUE(contains_white_space("\u0085"));
}

TEST(Unicode, AsciiFoldingLeavesOtherCharactersAlone) {
  EXPECT_EQ(ascii_lower("HeLLo-\u00c9"), "hello-\u00c9");
  EXPECT_EQ(ascii_upper("hello-\u00e9[]"), "HELLO-\u00e9[]");
  EXPECT_TRUE(ascii_iequals("NO_PROXY", "no_proxy"));
  EXPECT_FALSE(ascii_iequals("\u00c9", "\u00e9"));
  EXPECT_FALSE(ascii_iequals("ab", "abc"));
  EXPECT_FALSE(ascii_iequals("@", "`"));  // 0x40 and 0x60 differ by the case bit, but are not letters
  EXPECT_TRUE(is_ascii("plain text 123"));
  EXPECT_FALSE(is_ascii("caf\u00e9"));
}

TEST(Unicode, IsAsciiFindsANonAsciiByteAtEveryPosition) {
  // Texts long enough for the word-at-a-time loop and its tail.
  for (std::size_t length = 0; length <= 25; ++length) {
    const std::string plain(length, '\x7f');
    EXPECT_TRUE(is_ascii(plain)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const char high : {'\x80', '\xff', '\xc3'}) {
        std::string text = plain;
        text[at] = high;
        EXPECT_FALSE(is_ascii(text)) << length << " " << at;
        // Also seen through a view that does not start on a word boundary.
        if (at > 0) {
          EXPECT_FALSE(is_ascii(std::string_view(text).substr(1))) << length << " " << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvane::unicode
