#include "util/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane {
namespace {

using namespace std::string_view_literals;

std::string withheld(std::size_t n) {
  return "<" + std::to_string(n) + " characters, withheld: it may hold a user:password fragment>";
}

TEST(FindCredentialSeparator, EarliestColonOrEncodedColon) {
  struct Case {
    std::string_view text;
    bool found;
    std::size_t end;
  };
  const Case cases[] = {
      {"", false, 0},
      {"user", false, 0},
      {"%3", false, 0},
      {"%3B", false, 0},
      {"a:b", true, 2},
      {":", true, 1},
      {"a%3Ab", true, 4},
      {"a%3ab", true, 4},
      {"a%3Ab:c", true, 4},  // the encoded one comes first
      {"a:b%3Ac", true, 2},
      {"%%3A", true, 4},
      {"\u00e9:x", true, 3},  // a byte offset
  };
  for (const Case& c : cases) {
    const CredentialSeparator sep = find_credential_separator(c.text);
    EXPECT_EQ(sep.found, c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(sep.end, c.end) << c.text;
    }
  }
}

TEST(StripScheme, Table) {
  struct Case {
    std::string_view text;
    std::string_view out;
  };
  const Case cases[] = {
      {"http://x", "x"},
      {"a:b://x", "a:b://x"},
      {"h%3Ax://y", "h%3Ax://y"},
      {"h%3ax://y", "h%3ax://y"},
      {"://x", "x"},
      {"x", "x"},
      {"", ""},
      {"socks5://u:p@h://z", "u:p@h://z"},  // only the first "://" counts
      {"http:/x", "http:/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_scheme(c.text), c.out) << c.text;
}

TEST(StripScheme, ReturnsAViewIntoTheArgument) {
  const std::string text = "https://host";
  EXPECT_EQ(strip_scheme(text).data(), text.data() + 8);
}

TEST(RedactUserinfo, Table) {
  struct Case {
    std::string_view text;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"no at sign: here", "no at sign: here"},
      {"http://alice:s3cret@proxy:8080", "http://alice:***@proxy:8080"},
      {"http://alice%3As3cret@proxy:8080", "http://alice%3A***@proxy:8080"},
      {"http://alice%3as3cret@proxy:8080/", "http://alice%3a***@proxy:8080/"},
      {"http://u%3Ap:q@h", "http://u%3A***@h"},  // the earlier separator wins
      {"http://u:p%3Aq@h", "http://u:***@h"},
      {"http://u%3A@h", "http://u%3A***@h"},      // an encoded colon that ends at the '@'
      {"http://user:@h", "http://user:***@h"},    // an empty password is masked too
      // A user name alone is never masked.
      {"user@host", "user@host"},
      {"http://user@host:3128", "http://user@host:3128"},
      {"@", "@"},
      {":@", ":***@"},
      // A password holding '@' is masked whole, up to the last '@'.
      {"http://u:p@ss@host", "http://u:***@host"},
      {"http://u:a@b@c@host:1", "http://u:***@host:1"},
      {"http://u:p@@h", "http://u:***@h"},
      {"a:b@c:d@e", "a:***@e"},
      // A blank, a carriage return or "//" between two '@' makes the first one close.
      {"http://u:p@a\rb@h", "http://u:***@a\rb@h"},
      {"http://u:p@h//x@y", "http://u:***@h//x@y"},
      {"http://a:1@h1 https://b:2@h2", "http://a:***@h1 https://b:***@h2"},
      {"a:b@c d:e@f", "a:***@c d:***@f"},
      {"x\thttp://a:b@h\ny:z@w", "x\thttp://a:***@h\ny:***@w"},
      // The text before "://" holds a ':': the user information starts at the segment.
      {"a:b://x:y@h", "a:***@h"},
      {"h%3Ax://u:p@h", "h%3A***@h"},
      // A "://" after the '@' is not a scheme separator of this '@'.
      {"u:p@h://x", "u:***@h://x"},
      // Masking cannot reach past a break: the part after the space has no separator.
      {"http://u:pa ss@h", "http://u:pa ss@h"},
      // Text around the URL is kept.
      {"error connecting to http://bob:hunter22@proxy.local:3128 (refused)",
       "error connecting to http://bob:***@proxy.local:3128 (refused)"},
      {"error at http://bob:hunter22@proxy.local:3128: refused",
       "error at http://bob:***@proxy.local:3128: refused"},
      {"\u00e9l\u00e8ve:m\u00f6t@h\u00f4te", "\u00e9l\u00e8ve:***@h\u00f4te"},
      {"a\0b:c@d"sv, "a\0b:***@d"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_userinfo(c.text), c.out) << testing::PrintToString(std::string(c.text));
  }
}

TEST(RedactUserinfo, AlreadyMaskedTextIsStable) {
  for (const std::string_view text : {"http://u:***@proxy:8080", "a:***@c d:***@f", "http://u%3A***@h"}) {
    EXPECT_EQ(redact_userinfo(text), text);
  }
}

TEST(RedactUserinfo, ManyAtSignsArePassedOverOrClosedInOnePass) {
  // 100,000 '@' inside one password: masked whole.
  std::string text = "http://user:";
  for (int i = 0; i < 100'000; ++i) text += "p@";
  text += "host:8080";
  EXPECT_EQ(redact_userinfo(text), "http://user:***@host:8080");

  // 100,000 user-information parts, each closing at its own '@'.
  std::string many;
  std::string expected;
  for (int i = 0; i < 100'000; ++i) {
    many += "u:pw@h ";
    expected += "u:***@h ";
  }
  EXPECT_EQ(redact_userinfo(many), expected);
}

TEST(MayHoldCredentials, Table) {
  struct Case {
    std::string_view text;
    bool may;
  };
  const Case cases[] = {
      {"", false},
      {"proxy", false},
      {"socks5://proxy:1080", false},
      {"[::1]:8080", false},
      {"::1", false},
      {"proxy/a:b", false},
      {"http://h?x=a:b", false},
      {"http://h#a:b", false},
      {"http://u:***@h", false},        // only the text after the last '@' counts
      {"1.2.3.4:80", false},
      {"h:-1", false},                  // an optional '-' and digits look like a port
      {" [::1] ", false},
      {"\u3000[fe80::1]:80\u00a0", false},
      {"::ffff:1.2.3.4", false},
      {"[::ffff:1.2.3.4]:443", false},
      {"user:pass", true},
      {"host:", true},
      {"host:-", true},
      {"host:8o", true},
      {"fe80::1%eth0", true},           // a zone index is not an address form
      {"[fe80::1%eth0]:80", true},
      {"h%3Ax", true},
      {"/a:b", true},                   // a leading '/' cuts nothing
      {"a:b://h", true},                // no scheme is stripped past a separator
      {"u:p@c:d", true},
      {"[a:b]", true},
      {"[::1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(may_hold_credentials(c.text), c.may) << c.text;
}

TEST(EarliestPasswordStart, FirstSeparatorThatIsNotASchemes) {
  constexpr std::size_t npos = std::string_view::npos;
  struct Case {
    std::string_view text;
    std::size_t end;  // where the '@' (or the limit) is
    std::size_t start;
  };
  const Case cases[] = {
      {"", 0, npos},
      {"user@host", 4, npos},
      {"http://u:p@h", 10, 9},
      {"http://u@h:80", 8, npos},          // the separator after the limit does not count
      {"a b:c@h", 5, 4},
      {"host:80 x@y", 9, 5},
      {"u%3Ap@h", 5, 4},
      {"u%3ap:q@h", 7, 4},
      {"a:b://x:y@h", 9, 2},
      {"http://user://pa ss@h", 19, 12},   // a word's second "://" is a separator
      {"x@http://u:p@h", 12, 11},
      {"a://b@http://u:p@h", 16, 11},      // an '@' starts no new word
      {"x http://u:p@h", 12, 11},
      {"\u00e9 http://u:p@h", 13, 12},
      {"http://a\u00a0x://p@h", 15, 12},     // a no-break space ends no word
      {"http:/x@h", 7, 5},                 // ":/" is no scheme mark
  };
  for (const Case& c : cases) EXPECT_EQ(earliest_password_start(c.text, c.end), c.start) << c.text;
}

TEST(WithheldForm, CountsCharacters) {
  EXPECT_EQ(withheld_form(""), withheld(0));
  EXPECT_EQ(withheld_form("a"), withheld(1));
  EXPECT_EQ(withheld_form("\u00e9:\u20ac"), withheld(3));
}

TEST(Redact, Table) {
  struct Case {
    std::string_view text;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"x@y", "x@y"},
      {"http://alice:s3cret@proxy:8080", "http://alice:***@proxy:8080"},
      {"http://u:***@proxy:8080", "http://u:***@proxy:8080"},
      {"socks5://proxy:1080", "socks5://proxy:1080"},
      {"[::1]:8080", "[::1]:8080"},
      {"::1", "::1"},
      {"proxy/a:b", "proxy/a:b"},
      // Two user informations in one value: "h http://v" may belong to a password
      // "p@h http://v:q", so the value is withheld.
      {"http://u:p@h http://v:q@k", withheld(29)},
      {"http://u%3Ap@h", "http://u%3A***@h"},
      // Withheld: a user name and a password without an '@' (nine characters).
      {"user:pass", withheld(9)},
      {"host:", withheld(5)},
      {"fe80::1%eth0", withheld(12)},
      {"\u00e9:\u00e9", withheld(3)},
      // A ':' after the last '@' that is not a port: masked, then withheld; the count is
      // that of the masked text "user:***@c:d".
      {"user:secret@c:d", withheld(12)},
      // A password holding a space cannot be masked: the whole value is withheld.
      {"http://u:pa ss@h", withheld(16)},
      // After a masked password, a later part with an '@' and no separator before it.
      {"http://u:p@h x@y", withheld(18)},
      {"http://u:p@h and x@y", withheld(22)},
      {"http://u%3Ap@h x@y", withheld(20)},
      {"http://u:p@h\thttp://v@k", withheld(25)},
      // ...and one with a separator too: the password may be "p@h x:z".
      {"http://u:p@h x:z@y", withheld(22)},
      // A part without an '@' that may hold user:password, hidden by a later '@'.
      {"user:pass x@y", withheld(13)},
      // A password with a blank whose first half looks like a port: the separator part
      // passes as host:port, but a later '@' without a separator may close the password.
      {"http://u:1234 abcd@h", withheld(20)},
      {"u:-1 x@h", withheld(8)},
      {"x proxy:3128", "x proxy:3128"},        // no '@' follows: shown
      {"x@y proxy:3128", "x@y proxy:3128"},    // the '@' comes first: shown
      {"http://u:12 cd:ef@h", withheld(20)},  // masked to "http://u:12 cd:***@h", "12" still shows
      {"proxy:3128 u:v@h", withheld(18)},
      // A "//" or a carriage return ends the masked part at the first '@', yet the
      // password may run on to the next one: withheld.
      {"http://user:P@ss//w0rd@proxy:8080", withheld(35)},
      {"http://u:p@a\rb@h", withheld(18)},
      {"u:p@h//x:y@z", withheld(16)},
      // A separator after an '@' may start a password too: "bob@h" is a user name.
      {"bob@h:80 c@d", withheld(12)},
      {"x@y u:p@h", "x@y u:***@h"},
      // Runs of breaks give empty segments, which are harmless.
      {"a  \t\nb", "a  \t\nb"},
      {"http://proxy:3128/ x", "http://proxy:3128/ x"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.text), c.out) << c.text;
}

TEST(Redact, NeverShowsAPasswordThatMaskingCannotReach) {
  // Passwords that hold a blank; every result hides them.
  for (const std::string_view text :
       {"http://u:se cret@h", "u:se\tcret@h", "socks5://u:se\ncret@h:1080", "me:s e cret@h", "http://u:12 cret@h",
        "u:[::1] cret@h", "http://u:p@se//cret@h", "http://u:p@se\rcret@h", "http://u:a@se cret:x@h",
        "http://u:a@b se:cret@h", "http://user://se cret@h"}) {
    const std::string out = redact(text);
    EXPECT_EQ(out.find("cret"), std::string::npos) << text << " -> " << out;
  }
}

TEST(Redact, TotalOnAwkwardInput) {
  using namespace std::string_literals;
  const std::string nul = "a\0:b@c"s;
  EXPECT_EQ(redact(nul), "a\0:***@c"s);
  const std::string huge(1 << 20, ':');
  EXPECT_EQ(redact(huge), withheld(1 << 20));
  std::string ats(200'000, '@');
  EXPECT_EQ(redact(ats), ats);
}

}  // namespace
}  // namespace corvane
