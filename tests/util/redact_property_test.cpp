// Randomised check that masking keeps passwords out of the texts the system shows.
//
// A password may hold anything: blanks, '@', '/', "//", '?', '#', ':' and carriage
// returns. Two things delimit it: the user name before it holds no blank (space, tab, line
// feed, carriage return) and no '@', and the password does not begin with "//" (after a
// ':' that would read as a scheme's "://"). `redact` must then either mask the password or
// withhold the whole value. `sanitize_message` only masks, and keeps the words of a
// message, so it must hide every password that it can tell from the words around it: one
// that holds no "//" after an '@' of its own and, where it holds a space, no separator
// between its last space and the next '@' (so "see u:p@h and v:q@i" is two URLs and
// "Error: see http://u:p@h" is a message and a URL, while "u:p@ss word@h" is one password).
//
// Plain masking (`redact_userinfo`) alone reaches a password only when it holds no
// segment break and, from its first '@' on, nothing that makes that '@' close a
// user-information part of its own (a carriage return, a "//"). Such passwords are
// "reachable"; for them the masked text is also checked exactly.
//
// The free text around the URL is unconstrained, apart from not holding the marker letter
// that every password is full of; any marker in a result is a leak.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/redact.h"
#include "util/sanitize.h"
#include "util/message_can_tell.h"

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

// What no plain masking can pass over: a segment break anywhere, and after an '@' of the
// password a carriage return or a "//" (which make that '@' close early).
const std::vector<std::string> kBlanks = {" ", "\t", "\n", "  "};

struct Password {
  std::string text;
  bool reachable = true;  // plain masking hides it whole
};

Password make_password(Generator& g, bool with_at, bool unreachable) {
  std::vector<std::string> before = kPasswordCommon;
  for (const char* piece : {"//", "://", "\r"}) before.push_back(piece);
  if (unreachable) before.insert(before.end(), kBlanks.begin(), kBlanks.end());
  // Never "//" at the very start.
  Password p;
  p.text = g.pick(kPasswordCommon);
  if (p.text.starts_with('/')) p.text.insert(0, "Q");
  p.text += g.from(before, 1, 11);

  std::vector<std::string> after = kPasswordCommon;
  after.push_back("@");
  after.push_back("@@");
  if (unreachable) {
    for (const char* piece : {"//", "://", "\r", "/"}) after.push_back(piece);
    after.insert(after.end(), kBlanks.begin(), kBlanks.end());
  }
  if (with_at) {
    for (std::size_t k = 0, n = 1 + g.below(3); k < n; ++k) {
      p.text += '@';
      std::string piece = g.from(after, 0, 8);
      if (!unreachable) {
        // "//" must not form, also not across pieces.
        while (piece.find("//") != std::string::npos) piece.erase(piece.find("//"), 1);
      }
      p.text += piece;
    }
  }
  p.text += kMarker;
  if (unreachable) {
    const std::string_view t = p.text;
    const std::size_t at = t.find('@');
    const bool blank = t.find_first_of(" \t\n") != std::string_view::npos;
    const bool closes_early = at != std::string_view::npos && (t.find('\r', at) != std::string_view::npos ||
                                                               t.find("//", at) != std::string_view::npos);
    p.reachable = !blank && !closes_early;
  }
  return p;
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

bool is_withheld(std::string_view r) {
  return r.starts_with('<') && r.ends_with(" characters, withheld: it may hold a user:password fragment>");
}

TEST(MaskingProperty, RedactNeverShowsThePassword) {
  Generator g(kSeed);
  int withheld = 0;
  int masked = 0;
  int plain = 0;
  int unreachable = 0;
  for (int i = 0; i < kIterations; ++i) {
    const bool with_at = g.chance(40);
    const Password password = make_password(g, with_at, g.chance(40));
    const Sample s = make_sample(g, password.text);
    // The check can fail: the raw text shows the password.
    ASSERT_TRUE(leaks(s.text));

    const std::string m = redact_userinfo(s.text);
    if (password.reachable) {
      ASSERT_FALSE(leaks(m)) << "redact_userinfo\n  in:  " << ::testing::PrintToString(s.text)
                             << "\n  out: " << ::testing::PrintToString(m);
      ASSERT_NE(m.find("***@"), std::string::npos) << ::testing::PrintToString(s.text);
      if (s.masked) {
        ASSERT_EQ(m, *s.masked) << ::testing::PrintToString(s.text);
        ++plain;
      }
    } else {
      ++unreachable;
    }

    const std::string r = redact(s.text);
    ASSERT_FALSE(leaks(r)) << "redact\n  in:  " << ::testing::PrintToString(s.text)
                           << "\n  out: " << ::testing::PrintToString(r);
    if (is_withheld(r)) {
      ++withheld;
    } else {
      ASSERT_EQ(r, m);
      ++masked;
    }
  }
  // Both outcomes occur, so neither branch is checked vacuously.
  EXPECT_GT(withheld, kIterations / 20);
  EXPECT_GT(masked, kIterations / 20);
  EXPECT_GT(plain, kIterations / 10);
  EXPECT_GT(unreachable, kIterations / 5);
}

TEST(MaskingProperty, SanitizeMessageNeverShowsThePassword) {
  Generator g(kSeed + 1);
  int password_in_range = 0;
  int exact = 0;
  int with_space = 0;
  for (int i = 0; i < kIterations; ++i) {
    const bool with_at = g.chance(40);
    const bool unreachable = g.chance(40);
    std::string password = make_password(g, with_at, unreachable).text;
    while (!testing::message_can_tell(password)) password = make_password(g, with_at, unreachable).text;
    if (replace_control_chars(password).find(' ') != std::string::npos) ++with_space;
    Sample s = make_sample(g, password);
    if (g.chance(10)) {
      s.text = std::string(250 - g.below(40), 'w') + " " + s.text;  // near the cut
      s.masked.reset();
    }
    ASSERT_TRUE(leaks(s.text));

    const std::string out = sanitize_message(s.text);
    ASSERT_FALSE(leaks(out)) << "sanitize_message\n  in:  " << ::testing::PrintToString(s.text)
                             << "\n  out: " << ::testing::PrintToString(out);
    if (!out.ends_with("\u2026")) {
      // Nothing was cut, so the mask itself must be there.
      ASSERT_NE(out.find("***@"), std::string::npos) << ::testing::PrintToString(s.text);
      ++password_in_range;
    }
    // Ordinary words around a well-formed URL: exactly the password is masked, whatever
    // it holds.
    if (s.masked) {
      ASSERT_EQ(out, replace_control_chars(*s.masked)) << ::testing::PrintToString(s.text);
      ++exact;
    }
  }
  EXPECT_GT(password_in_range, kIterations / 2);
  EXPECT_GT(exact, kIterations / 5);
  EXPECT_GT(with_space, kIterations / 20);
}

TEST(MaskingProperty, RedactWithholdsAPasswordHoldingABlank) {
  // Masking cannot reach such a password, so redact must withhold the whole value, also
  // when the part before the blank looks like a port or an address, and also when the
  // blank follows an '@' of the password.
  Generator g(kSeed + 3);
  std::vector<std::string> pieces = {"Q", "Q", "1", "2", "9", "0", "-", ":", "::", "[", "]", "a", "f", "."};
  const std::vector<std::string> blanks = {" ", "\t", "\n", "  "};
  for (int i = 0; i < kIterations; ++i) {
    std::string password = g.from(pieces, 0, 6);
    pieces.push_back("@");
    if (g.chance(30)) password += "@" + g.from(pieces, 0, 3);
    password += g.pick(blanks) + g.from(pieces, 0, 6) + std::string(1, kMarker);
    if (g.chance(30)) password += g.pick(blanks) + g.from(pieces, 1, 4);
    pieces.pop_back();
    const Sample s = make_sample(g, password, true);
    const std::string r = redact(s.text);
    ASSERT_TRUE(is_withheld(r)) << "  in:  " << ::testing::PrintToString(s.text)
                                << "\n  out: " << ::testing::PrintToString(r);
  }
}

TEST(MaskingProperty, TheCheckCatchesAPasswordMaskingCannotReach) {
  // Plain masking stops at a space in the password: when the part after it holds no
  // separator of its own, it stays in clear, and the same leak check reports it. This
  // keeps the properties above from passing merely because the check is blind.
  Generator g(kSeed + 2);
  int unreachable = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string password = make_password(g, false, false).text;
    const std::size_t space = g.below(password.size());
    password.insert(space, " ");
    if (find_credential_separator(std::string_view(password).substr(space + 1)).found) continue;
    ++unreachable;
    const Sample s = make_sample(g, password);
    EXPECT_TRUE(leaks(redact_userinfo(s.text))) << ::testing::PrintToString(s.text);
  }
  EXPECT_GT(unreachable, 500);
}

}  // namespace
}  // namespace corvane
