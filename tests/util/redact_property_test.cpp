// Randomised check that masking keeps passwords out of the texts the system shows.
//
// Where masking can work by design, given how a user-information part is delimited:
//   - the password holds no segment break (tab, line feed, space): the part after a break
//     is outside the user information. For a foreign message the tab and the line feed are
//     replaced by '.' before masking, so there only the space counts;
//   - when the password holds an '@', nothing from its first '@' on may make that '@'
//     close a user-information part of its own: no carriage return (replaced by '.' in a
//     foreign message) and no "//";
//   - the user name holds no blank and no '@', so the user information starts right
//     after the scheme's "://" and the first separator after it is the one before the
//     password. A ':' or "%3A" inside the user name only moves the mask earlier.
// The free text around the URL is unconstrained, apart from not holding the marker
// letter that every password is full of; any marker in a result is a leak.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/redact.h"
#include "util/sanitize.h"

namespace corvane {
namespace {

constexpr char kMarker = 'Q';  // only passwords hold it
constexpr std::uint64_t kSeed = 0x5eed'c0de'2026'0104ULL;
constexpr int kIterations = 20'000;

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(std::size_t percent) { return below(100) < percent; }

  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  // Pieces are strings so that multi-byte characters stay whole.
  std::string from(const std::vector<std::string>& pieces, std::size_t min_len, std::size_t max_len) {
    std::string out;
    const std::size_t n = min_len + below(max_len - min_len + 1);
    for (std::size_t i = 0; i < n; ++i) out += pick(pieces);
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

const std::vector<std::string> kUserPieces = {
    "a", "b", "z", "A", "Z", "0", "9", "-", ".", "_", "~", "!", "$", "&", "'", "(", ")", "*", "+", ",", ";",
    "=", "%", "%41", ":", "%3A", "%3a", "/", "//", "?", "#", "[", "]", "\u00e9", "\u20ac", "\U0001F600", "\x01",
    "\u0085", "\u00a0"};

// Every piece may stand anywhere in a password, before or after an '@' in it.
const std::vector<std::string> kPasswordCommon = {
    "Q", "Q", "Q", "Q", "Q", "a", "x", "7", "-", ".", "_", "~", "!", "$", "&", "'", "(", ")", "*", "+", ",",
    ";", "=", "%", "%3A", ":", "?", "#", "[", "]", "/", "\u00e9", "\u00df", "\u20ac", "\U0001F511", "\x01",
    "\x7f", "\u0085", "\u00a0", "\u2028", "\u200b", "***", "http:"};

enum class Target { Redact, Sanitize };

// A password that masking can reach for `target`.
std::string make_password(Generator& g, Target target, bool with_at) {
  std::vector<std::string> before = kPasswordCommon;
  before.push_back("//");
  before.push_back("://");
  before.push_back("\r");
  if (target == Target::Sanitize) {
    // Replaced by '.' before masking.
    before.push_back("\t");
    before.push_back("\n");
  }
  std::string password = g.from(before, 2, 12);
  if (with_at) {
    std::vector<std::string> after = kPasswordCommon;
    after.push_back("@");
    after.push_back("@@");
    after.push_back("/");
    if (target == Target::Sanitize) {
      after.push_back("\r");
      after.push_back("\t");
      after.push_back("\n");
    }
    for (std::size_t k = 0, n = 1 + g.below(3); k < n; ++k) {
      password += '@';
      std::string piece = g.from(after, 0, 8);
      // "//" must not form, also not across pieces.
      while (piece.find("//") != std::string::npos) piece.erase(piece.find("//"), 1);
      password += piece;
    }
  }
  password += kMarker;
  return password;
}

const std::vector<std::string> kFreePieces = {
    "see", " ", " ", "\t", "\n", "\r", ":", "%3A", "%3a", "@", "@", "//", "://", "x@y", "a:b@c", "http://h",
    "é", "€", std::string("\0", 1), "\x01", "path/", "?", "#", "***@", ":***@", "[::1]", "::1", "host:80",
    "u:v@w:x", "ftp://", "socks5://", "\u0085", "%", "3A"};

const std::vector<std::string> kSchemes = {"http", "https", "socks5", "socks4a", "ftp", "x"};

const std::vector<std::string> kSeparators = {"", " ", " ", "\t", "\n", "\r", "  "};

const std::vector<std::string> kWords = {"error", "connecting", "to", "via", "proxy", "failed", "(refused)",
                                         "timed", "out", "\u00e9chec", "\u2014"};

struct Sample {
  std::string text;
  // For a plain sample (ordinary words around a well-formed URL), the exact masked text.
  std::optional<std::string> masked;
};

std::string words(Generator& g) {
  std::string out;
  for (std::size_t i = 0, n = g.below(5); i < n; ++i) {
    if (i > 0) out += ' ';
    out += g.pick(kWords);
  }
  return out;
}

Sample make_sample(Generator& g, const std::string& password, bool always_plain = false) {
  const bool plain = always_plain || g.chance(30);
  const std::string user = plain ? g.pick(std::vector<std::string>{"alice", "bob", "u", "svc-proxy", "john.doe", ""})
                                 : g.from(kUserPieces, 0, 8);
  const std::string separator = g.chance(20) ? "%3A" : ":";
  std::string host = g.pick(std::vector<std::string>{"proxy", "h", "10.0.0.1", "[::1]", "example.com", "\u00e9t\u00e9.fr"});
  if (g.chance(60)) host += ":" + std::to_string(g.below(70000));
  std::string path;
  if (plain) {
    path = g.pick(std::vector<std::string>{"", "", "/", "/proxy.pac", "/a/b?q=1#f"});
  } else if (g.chance(50)) {
    path = g.from({"/", "a", "@", ":", "//", "x:y@z", "?q=1", "#f", "%3A"}, 0, 6);
  }

  std::string prefix = plain ? words(g) : g.chance(70) ? g.from(kFreePieces, 0, 12) : "";
  std::string suffix = plain ? words(g) : g.chance(70) ? g.from(kFreePieces, 0, 12) : "";
  for (std::string* free : {&prefix, &suffix}) {
    for (char& c : *free) {
      if (c == kMarker) c = 'q';
    }
  }

  const std::string before = prefix + g.pick(kSeparators) + g.pick(kSchemes) + "://" + user + separator;
  const std::string after = "@" + host + path + g.pick(kSeparators) + suffix;
  Sample s;
  s.text = before + password + after;
  if (plain) s.masked = before + "***" + after;
  return s;
}

bool leaks(std::string_view shown) { return shown.find(kMarker) != std::string_view::npos; }

TEST(MaskingProperty, RedactNeverShowsThePassword) {
  Generator g(kSeed);
  int withheld = 0;
  int masked = 0;
  int plain = 0;
  for (int i = 0; i < kIterations; ++i) {
    const bool with_at = g.chance(40);
    const Sample s = make_sample(g, make_password(g, Target::Redact, with_at));
    // The check can fail: the raw text shows the password.
    ASSERT_TRUE(leaks(s.text));

    const std::string m = redact_userinfo(s.text);
    ASSERT_FALSE(leaks(m)) << "redact_userinfo\n  in:  " << testing::PrintToString(s.text)
                           << "\n  out: " << testing::PrintToString(m);
    ASSERT_NE(m.find("***@"), std::string::npos) << testing::PrintToString(s.text);
    if (s.masked) {
      ASSERT_EQ(m, *s.masked) << testing::PrintToString(s.text);
      ++plain;
    }

    const std::string r = redact(s.text);
    ASSERT_FALSE(leaks(r)) << "redact\n  in:  " << testing::PrintToString(s.text)
                           << "\n  out: " << testing::PrintToString(r);
    if (r.starts_with('<') && r.ends_with(" characters, withheld: it may hold a user:password fragment>")) {
      ++withheld;
    } else {
      ASSERT_EQ(r, m);
      ++masked;
    }
  }
  // Both outcomes occur, so neither branch is checked vacuously.
  EXPECT_GT(withheld, kIterations / 20);
  EXPECT_GT(masked, kIterations / 20);
  EXPECT_GT(plain, kIterations / 5);
}

TEST(MaskingProperty, SanitizeMessageNeverShowsThePassword) {
  Generator g(kSeed + 1);
  int password_in_range = 0;
  for (int i = 0; i < kIterations; ++i) {
    const bool with_at = g.chance(40);
    Sample s = make_sample(g, make_password(g, Target::Sanitize, with_at));
    if (g.chance(10)) {
      s.text = std::string(250 - g.below(40), 'w') + " " + s.text;  // near the cut
      s.masked.reset();
    }
    ASSERT_TRUE(leaks(s.text));

    const std::string out = sanitize_message(s.text);
    ASSERT_FALSE(leaks(out)) << "sanitize_message\n  in:  " << testing::PrintToString(s.text)
                             << "\n  out: " << testing::PrintToString(out);
    if (!out.ends_with("\u2026")) {
      // Nothing was cut, so the mask itself must be there.
      ASSERT_NE(out.find("***@"), std::string::npos) << testing::PrintToString(s.text);
      ++password_in_range;
    }
    if (s.masked) {
      ASSERT_EQ(out, replace_control_chars(*s.masked)) << testing::PrintToString(s.text);
    }
  }
  EXPECT_GT(password_in_range, kIterations / 2);
}

TEST(MaskingProperty, RedactWithholdsAPasswordHoldingABlank) {
  // Masking cannot reach such a password, so redact must withhold the whole value, also
  // when the part before the blank looks like a port or an address. (An '@' before the
  // blank is left out: "u:p@ q:r@h" reads as two user-information parts, each masked.)
  Generator g(kSeed + 3);
  std::vector<std::string> pieces = {"Q", "Q", "1", "2", "9", "0", "-", ":", "::", "[", "]", "a", "f", "."};
  const std::vector<std::string> blanks = {" ", "\t", "\n", "  "};
  for (int i = 0; i < kIterations; ++i) {
    std::string password = g.from(pieces, 0, 6) + g.pick(blanks);
    pieces.push_back("@");
    password += g.from(pieces, 0, 6) + std::string(1, kMarker);
    if (g.chance(30)) password += g.pick(blanks) + g.from(pieces, 1, 4);
    pieces.pop_back();
    const Sample s = make_sample(g, password, true);
    const std::string r = redact(s.text);
    ASSERT_TRUE(r.starts_with('<') && r.ends_with(" characters, withheld: it may hold a user:password fragment>"))
        << "  in:  " << testing::PrintToString(s.text) << "\n  out: " << testing::PrintToString(r);
  }
}

TEST(MaskingProperty, TheCheckCatchesAPasswordMaskingCannotReach) {
  // Outside the precondition, a space in the password: when the part after it holds no
  // separator of its own, it stays in clear, and the same leak check reports it. This
  // keeps the property above from passing merely because the check is blind.
  Generator g(kSeed + 2);
  int unreachable = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string password = make_password(g, Target::Sanitize, false);
    const std::size_t space = g.below(password.size());
    password.insert(space, " ");
    if (find_credential_separator(std::string_view(password).substr(space + 1)).found) continue;
    ++unreachable;
    const Sample s = make_sample(g, password);
    EXPECT_TRUE(leaks(sanitize_message(s.text))) << testing::PrintToString(s.text);
  }
  EXPECT_GT(unreachable, 500);
}

}  // namespace
}  // namespace corvane
