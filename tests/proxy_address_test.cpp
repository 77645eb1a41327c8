#include "proxy_address.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "proxy_endpoint.h"
#include "util/debug.h"
#include "util/unicode.h"

namespace corvane {
namespace {

constexpr std::string_view kAtMessage =
    "an '@' follows a '/', '?' or '#', so the host before it is the start of a user name or password rather than "
    "the proxy (percent-encode the character in the credentials: %2F, %3F, %23)";

Host domain(std::string d) { return Host{std::move(d)}; }
Host v4(std::uint32_t bits) { return Host{Ipv4Addr{bits}}; }
Host v6(std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
  Ipv6Addr a;
  for (const auto& [i, b] : bytes) a.bytes[static_cast<std::size_t>(i)] = b;
  return Host{a};
}
Host loopback6() { return v6({{15, 1}}); }

// ---------------------------------------------------------------------------------------
// Successful parses.

struct Good {
  std::string_view text;
  std::uint16_t default_port;
  std::optional<ProxyScheme> scheme;
  Host host;
  std::uint16_t port;
  std::optional<ProxyAuth> auth = std::nullopt;
};

TEST(ProxyEndpointParse, ReadsEveryPartOfAnAddress) {
  const Good cases[] = {
      {"proxy.corp.lan", 8080, std::nullopt, domain("proxy.corp.lan"), 8080},
      {"http://proxy.corp.lan", 8080, ProxyScheme::Http, domain("proxy.corp.lan"), 80},
      {"https://proxy.corp.lan", 8080, ProxyScheme::Https, domain("proxy.corp.lan"), 443},
      {"socks://proxy.corp.lan", 8080, ProxyScheme::Socks5, domain("proxy.corp.lan"), 1080},
      {"socks4://proxy", 8080, ProxyScheme::Socks4, domain("proxy"), 1080},
      {"socks4a://proxy", 8080, ProxyScheme::Socks4a, domain("proxy"), 1080},
      {"socks5://proxy", 8080, ProxyScheme::Socks5, domain("proxy"), 1080},
      {"socks5h://proxy", 3128, ProxyScheme::Socks5h, domain("proxy"), 1080},
      {"SOCKS5H://Proxy.Corp.Lan:1081", 8080, ProxyScheme::Socks5h, domain("proxy.corp.lan"), 1081},
      {" HtTp ://proxy:81", 8080, ProxyScheme::Http, domain("proxy"), 81},
      {"http://proxy:3128/path?q#f", 8080, ProxyScheme::Http, domain("proxy"), 3128},
      {"proxy?x", 1, std::nullopt, domain("proxy"), 1},
      {"proxy#x", 1, std::nullopt, domain("proxy"), 1},
      {"proxy:8080/a/\xEF\xBF\xBD", 1, std::nullopt, domain("proxy"), 8080},  // U+FFFD after the authority
      {"[::1]", 3128, std::nullopt, loopback6(), 3128},
      {"[::1]:8080", 3128, std::nullopt, loopback6(), 8080},
      {"::1", 3128, std::nullopt, loopback6(), 3128},
      {"::1:8080", 3128, std::nullopt, v6({{13, 1}, {14, 0x80}, {15, 0x80}}), 3128},
      {"http://[::ffff:1.2.3.4]:99", 1, ProxyScheme::Http, v6({{10, 0xff}, {11, 0xff}, {12, 1}, {13, 2}, {14, 3}, {15, 4}}), 99},
      {"127.1:80", 1, std::nullopt, v4(0x7f000001), 80},
      {"0x7f.0.0.1", 1, std::nullopt, v4(0x7f000001), 1},
      {"10.0.0.1:0", 1, std::nullopt, v4(0x0a000001), 0},
      {"proxy:0", 8080, std::nullopt, domain("proxy"), 0},
      {"proxy:00080", 1, std::nullopt, domain("proxy"), 80},
      {"proxy:65535", 1, std::nullopt, domain("proxy"), 65535},
      {"http://B\xC3\xBC" "cher.example", 1, ProxyScheme::Http, domain("xn--bcher-kva.example"), 80},
      {"%70roxy", 1, std::nullopt, domain("proxy"), 1},
      {"\t proxy:8080 \n", 1, std::nullopt, domain("proxy"), 8080},
      {"\xE3\x80\x80proxy\xC2\xA0", 1, std::nullopt, domain("proxy"), 1},  // U+3000 and U+00A0 around
      {" user@ proxy :8080", 1, std::nullopt, domain("proxy"), 8080, ProxyAuth::create("user", std::nullopt)},
      // Credentials.
      {"http://alice:s%3Acret@proxy", 1, ProxyScheme::Http, domain("proxy"), 80, ProxyAuth::create("alice", "s:cret")},
      {"alice:pa:ss@proxy", 1, std::nullopt, domain("proxy"), 1, ProxyAuth::create("alice", "pa:ss")},
      {"a@b@proxy", 1, std::nullopt, domain("proxy"), 1, ProxyAuth::create("a@b", std::nullopt)},
      {"user:@proxy", 1, std::nullopt, domain("proxy"), 1, ProxyAuth::create("user", "")},
      {"@proxy", 1, std::nullopt, domain("proxy"), 1, ProxyAuth::create("", std::nullopt)},
      {":@proxy", 1, std::nullopt, domain("proxy"), 1, ProxyAuth::create("", "")},
      {"us%C3%A9r%3Ax:%ff@proxy", 1, std::nullopt, domain("proxy"), 1, ProxyAuth::create("us\xC3\xA9r:x", "%ff")},
      {"u:p w@proxy:1", 9, std::nullopt, domain("proxy"), 1, ProxyAuth::create("u", "p w")},
      {"socks5://u:p@[::1]:1081/", 9, ProxyScheme::Socks5, loopback6(), 1081, ProxyAuth::create("u", "p")},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.text);
    std::expected<ProxyEndpoint, Error> got = ProxyEndpoint::parse(c.text, c.default_port);
    ASSERT_TRUE(got.has_value()) << debug_string(got.error());
    EXPECT_EQ(got->scheme_hint, c.scheme);
    EXPECT_EQ(got->host, c.host) << debug_string(got->host);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->auth, c.auth);
    if (got->auth && c.auth) {
      EXPECT_EQ(got->auth->password.state, c.auth->password.state);
      EXPECT_EQ(got->auth->password.text, c.auth->password.text);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Failures.

struct Bad {
  std::string_view text;
  std::string_view reason;
};

TEST(ProxyEndpointParse, RefusesWithTheReasonOfTheFirstFailingStep) {
  const Bad cases[] = {
      {"", "empty address"},
      {"   ", "empty address"},
      {"\xE2\x80\x83\t", "empty address"},
      {"http://proxy/x@y", kAtMessage},
      {"proxy#@", kAtMessage},
      {"proxy?a@b", kAtMessage},
      {"http://user:pa/ss@proxy", kAtMessage},
      {"pro\xEF\xBF\xBDxy", "value is not valid text"},
      {"user:\xEF\xBF\xBD@proxy/x", "value is not valid text"},
      {"pro\xFFxy", "value is not valid text"},  // bytes that are not UTF-8 count as U+FFFD
      {"http:///x", "missing host"},
      {"user@", "missing host"},
      {"http://user:secret@", "missing host"},
      {"proxy:", "empty port after ':'"},
      {"[::1]:", "empty port after ':'"},
      {"1.2.3.999:", "invalid host 1.2.3.999: invalid IPv4 address"},
      {"1.2.3.999", "invalid host 1.2.3.999: invalid IPv4 address"},
      {"[fe80::1%eth0]", "invalid IPv6 literal <12 characters, withheld: it may hold a user:password fragment>"},
      {"[zz]", "invalid IPv6 literal zz"},
      {"[::1", "unbalanced '[' in IPv6 literal"},
      {"[::1]x", "unexpected trailing text after IPv6 literal"},
      {"[::1]]", "unexpected trailing text after IPv6 literal"},
      {"proxy:65536", "invalid port: 5-digit number is out of the 0-65535 range"},
      {"proxy:8o80", "invalid port: 4 characters (3 ASCII digits, 1 other), expected only ASCII digits 0-9"},
      {"proxy:-1", "invalid port: 2 characters (1 ASCII digit, 1 other), expected only ASCII digits 0-9"},
      {"a:b:c", "invalid host <5 characters, withheld: it may hold a user:password fragment>: invalid international "
                "domain name"},
      {"a b", "invalid host a b: invalid international domain name"},
      {"xn--a.example", "invalid host xn--a.example: invalid international domain name"},
      {std::string_view("pro\0xy", 6), std::string_view("invalid host pro\0xy: invalid international domain name", 54)},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    std::expected<ProxyEndpoint, Error> got = ProxyEndpoint::parse(c.text, 8080);
    ASSERT_FALSE(got.has_value()) << debug_string(*got);
    const errors::InvalidProxyServer* e = got.error().get<errors::InvalidProxyServer>();
    ASSERT_NE(e, nullptr) << debug_string(got.error());
    EXPECT_EQ(e->reason, c.reason);
    EXPECT_EQ(got.error().code(), "ERR_INVALID_PROXY_SERVER");
  }
}

TEST(ProxyEndpointParse, FailureKeepsTheUntrimmedInputRedacted) {
  std::expected<ProxyEndpoint, Error> blank = ProxyEndpoint::parse("   ", 1);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().to_string(), R"(invalid proxy server specification "   ": empty address)");

  std::expected<ProxyEndpoint, Error> masked = ProxyEndpoint::parse(" http://alice:s3cret@proxy:99999 ", 1);
  ASSERT_FALSE(masked.has_value());
  EXPECT_EQ(masked.error().to_string(),
            R"(invalid proxy server specification " http://alice:***@proxy:99999 ": invalid port: 5-digit number is out of the 0-65535 range)");

  std::expected<ProxyEndpoint, Error> withheld = ProxyEndpoint::parse("alice:s3cret", 1);
  ASSERT_FALSE(withheld.has_value());
  EXPECT_EQ(withheld.error().to_string(),
            "invalid proxy server specification \"<12 characters, withheld: it may hold a user:password fragment>\": "
            "invalid port: 6 characters (1 ASCII digit, 5 other), expected only ASCII digits 0-9");
}

TEST(ProxyEndpointParse, SchemeFailuresPassThrough) {
  const struct {
    std::string_view text;
    std::string_view scheme;
  } cases[] = {
      {"://proxy", ""},
      {"ftp://proxy", "ftp"},
      {" FTP ://proxy", "ftp"},
      {"proxy:8080/a://b", "proxy:8080/a"},
      {"u:s3cret@h://x", "u:***@h"},
      // The cut at "://" may fall inside a password that a later '@' closes.
      {"us/er:pa://ss@proxy", "<8 characters, withheld: it may hold a user:password fragment>"},
      {"u:s3cret@h:x://y@z", "<9 characters, withheld: it may hold a user:password fragment>"},
      {"R/x%3Apa://ss@proxy", "<8 characters, withheld: it may hold a user:password fragment>"},
      {"u:p@ss://w@proxy", "<8 characters, withheld: it may hold a user:password fragment>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::expected<ProxyEndpoint, Error> got = ProxyEndpoint::parse(c.text, 1);
    ASSERT_FALSE(got.has_value());
    const errors::UnsupportedProxyScheme* e = got.error().get<errors::UnsupportedProxyScheme>();
    ASSERT_NE(e, nullptr) << debug_string(got.error());
    EXPECT_EQ(e->scheme, c.scheme);
  }
}

TEST(ProxyEndpointParse, LongAndOddInputsGiveOneAnswer) {
  const std::string many_at(100000, '@');
  const std::string long_host = std::string(200000, 'a') + ".example";
  const std::string long_colons(50000, ':');
  const std::string long_port = "proxy:" + std::string(100000, '9');
  const std::string nuls(1000, '\0');
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  for (const std::string& text : {many_at, long_host, long_colons, long_port, nuls, every_byte}) {
    std::expected<ProxyEndpoint, Error> got = ProxyEndpoint::parse(text, 1);
    if (!got) {
      EXPECT_FALSE(got.error().to_string().empty());
      EXPECT_FALSE(debug_string(got.error()).empty());
    }
  }
  EXPECT_FALSE(ProxyEndpoint::parse(long_port, 1).has_value());
  EXPECT_FALSE(ProxyEndpoint::parse(many_at, 1).has_value());
}

// ---------------------------------------------------------------------------------------
// The host check on its own.

TEST(ParseProxyHost, AcceptsDomainsAndAddresses) {
  const struct {
    std::string_view text;
    Host host;
  } cases[] = {
      {"  Example.COM ", domain("example.com")},
      {"[::1]", loopback6()},
      {" [::1] ", loopback6()},
      {"::1", loopback6()},
      {"::ffff:1.2.3.4", v6({{10, 0xff}, {11, 0xff}, {12, 1}, {13, 2}, {14, 3}, {15, 4}})},
      {"4294967295", v4(0xffffffff)},
      {"0300.0250.0.1", v4(0xc0a80001)},
      {"b\xC3\xBC" "cher", domain("xn--bcher-kva")},
      {"EXA%4dPLE", domain("example")},
  };
  for (const auto& c : cases) {
    std::expected<Host, std::string> got = parse_proxy_host(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.host) << c.text;
  }
}

TEST(ParseProxyHost, FailureTexts) {
  const struct {
    std::string_view text;
    std::string_view reason;
  } cases[] = {
      {"", "missing host"},
      {" \t\n", "missing host"},
      {"[]", "invalid IPv6 literal "},
      {"[1.2.3.4]", "invalid IPv6 literal 1.2.3.4"},
      {"[::1%lo]", "invalid IPv6 literal <6 characters, withheld: it may hold a user:password fragment>"},
      {"[[::1]]", "invalid IPv6 literal <5 characters, withheld: it may hold a user:password fragment>"},
      {"[", "invalid host [: invalid IPv6 address"},
      {"[::1", "invalid host <4 characters, withheld: it may hold a user:password fragment>: invalid IPv6 address"},
      {"1.2.3.4.5", "invalid host 1.2.3.4.5: invalid IPv4 address"},
      {"user:s\xC3\xA9" "cret", "invalid host <11 characters, withheld: it may hold a user:password fragment>: "
                                "invalid international domain name"},
      {"user%3as3cret", "invalid host <13 characters, withheld: it may hold a user:password fragment>: "
                        "invalid international domain name"},
      {"%", "invalid host %: invalid international domain name"},
      {"a<b", "invalid host a<b: invalid international domain name"},
      {"\xC2\xAD", "invalid host \xC2\xAD: empty host"},  // a soft hyphen maps to nothing
      {"1\xD7\x90", "invalid host 1\xD7\x90: invalid international domain name"},  // digit, then Hebrew alef
      {"\xD7\x90.1", "invalid host \xD7\x90.1: invalid international domain name"},
  };
  for (const auto& c : cases) {
    std::expected<Host, std::string> got = parse_proxy_host(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " -> " << debug_string(*got);
    EXPECT_EQ(got.error(), c.reason) << c.text;
  }
}

// ---------------------------------------------------------------------------------------
// Scheme names and escaping.

TEST(ParseProxyScheme, KnownNamesAnyCaseAndWhiteSpace) {
  const struct {
    std::string_view text;
    ProxyScheme scheme;
  } cases[] = {
      {"http", ProxyScheme::Http},       {"HTTPS", ProxyScheme::Https},     {" SOCKS ", ProxyScheme::Socks5},
      {"socks4", ProxyScheme::Socks4},   {"Socks4A", ProxyScheme::Socks4a}, {"socks5", ProxyScheme::Socks5},
      {"\tsocks5H\n", ProxyScheme::Socks5h},
  };
  for (const auto& c : cases) {
    std::expected<ProxyScheme, Error> got = parse_proxy_scheme(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.scheme) << c.text;
  }
}

TEST(ParseProxyScheme, UnknownNamesFailWithTheFoldedName) {
  const struct {
    std::string_view text;
    std::string_view stored;
  } cases[] = {
      {"ftp", "ftp"},
      {"", ""},
      {"  ", ""},
      {" FTP ", "ftp"},
      {"H\xC3\x89TTP", "h\xC3\x89ttp"},  // only ASCII letters fold
      {"socks6", "socks6"},
      {"http s", "http s"},
      {"Alice:S3cret", "<12 characters, withheld: it may hold a user:password fragment>"},
  };
  for (const auto& c : cases) {
    std::expected<ProxyScheme, Error> got = parse_proxy_scheme(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    const errors::UnsupportedProxyScheme* e = got.error().get<errors::UnsupportedProxyScheme>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->scheme, c.stored) << c.text;
  }
  EXPECT_EQ(parse_proxy_scheme("ftp").error().to_string(), R"(unsupported proxy scheme "ftp")");
}

TEST(EscapePercent, DoublesEveryPercentSign) {
  EXPECT_EQ(escape_percent(""), "");
  EXPECT_EQ(escape_percent("plain"), "plain");
  EXPECT_EQ(escape_percent("%"), "%25");
  EXPECT_EQ(escape_percent("a%41b%%"), "a%2541b%25%25");
}

// ---------------------------------------------------------------------------------------
// No failure ever shows a password.

// A small deterministic generator so a failure reproduces from its iteration number.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(std::size_t one_in) { return below(one_in) == 0; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

struct Credentials {
  std::string clear;    // the password as the user meant it
  std::string written;  // as it stands in the address
};

// A password distinctive enough that finding it in a message can only mean a leak: at
// least six random letters and digits, with some punctuation, white space, non-ASCII and
// characters the quoted rendering escapes mixed in. Some characters are written
// percent-encoded. With `with_at`, the password may also hold '@' next to "//", a blank or
// a carriage return, which end plain masking early.
Credentials make_password(Rng& rng, bool with_at) {
  static constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr std::string_view kExtra[] = {":", "%", " ", "\t", "/", "?", "#", "\"", "\\", "!", "$", "&", "'",
                                                "(", "*", "+", ",", ";", "=", "[", "]", "-", "_", ".", "~",
                                                "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x94\x91", "%3A", "%3a", "***"};
  static constexpr std::string_view kAtPieces[] = {"@", "@@", "@//", "//@", " @", "@ ", "@\r", "@:", "@/"};
  Credentials c;
  const std::size_t alnum = 6 + rng.below(10);
  std::size_t extra = rng.below(4);
  std::size_t ats = with_at && rng.chance(2) ? 1 + rng.below(2) : 0;
  for (std::size_t i = 0; i < alnum || extra > 0 || ats > 0;) {
    if (i < alnum && ((extra == 0 && ats == 0) || !rng.chance(3))) {
      const char ch = kAlnum[rng.below(kAlnum.size())];
      c.clear += ch;
      c.written += ch;
      ++i;
    } else if (ats > 0 && (extra == 0 || rng.chance(2))) {
      // Never first: a password that starts with "//" would read as a scheme's.
      if (c.clear.empty()) {
        c.clear += 'P';
        c.written += 'P';
      }
      const std::string_view piece = rng.pick(kAtPieces);
      c.clear += piece;
      c.written += piece;
      --ats;
    } else {
      const std::string_view piece = rng.pick(kExtra);
      c.clear += piece;
      if (piece.size() == 1 && rng.chance(3)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(piece[0]);
        c.written += '%';
        c.written += kHex[byte >> 4];
        c.written += kHex[byte & 15];
      } else {
        c.written += piece;
      }
      --extra;
    }
  }
  return c;
}

struct Sample {
  std::string address;
  Credentials password;
};

Sample make_failing_address(Rng& rng) {
  static constexpr std::string_view kSchemes[] = {"", "", "http://", "https://", "SOCKS5://", "socks5h://",
                                                  "ftp://", " http://", "http:/", "://"};
  // User names without white space: a break inside the user name would make the rest
  // read as a value of its own ("x y://secret@host" shows a user name, not a password).
  static constexpr std::string_view kUsers[] = {"alice", "", "bob.smith", "u%40corp", "d\xC3\xBCrer", "x%20y"};
  static constexpr std::string_view kSeparators[] = {":", ":", ":", "%3A", "%3a"};
  // Host parts that fail, each after a credentials '@'.
  static constexpr std::string_view kBadHosts[] = {
      "",          "proxy:",       "proxy:99999",     "proxy:8o80",   "[::1",          "[zz]",
      "[::1]:",    "1.2.3.999",    "1.2.3.999:",      "bad host",     "a:b:c",         "proxy/x@y",
      "pro\xEF\xBF\xBDxy", "[fe80::1%eth0]", "[::1]x", "proxy:-1", "h<st", "proxy:8080?@", "%zz", "xn--a"};
  static constexpr std::string_view kTails[] = {"", "", "", "/", "/path", "?q=1", "#frag", "/p\xEF\xBF\xBD"};
  static constexpr std::string_view kSpaces[] = {"", "", "", " ", "\t", "\n", "\xC2\xA0"};

  Sample s;
  const std::size_t shape = rng.below(6);
  // Without an '@' of the address's own (shapes 3 and 4), one in the password would make
  // the rest a host.
  s.password = make_password(rng, shape != 3 && shape != 4);
  const std::string_view scheme = rng.pick(kSchemes);
  const std::string_view user = rng.pick(kUsers);
  const std::string_view sep = rng.pick(kSeparators);
  std::string address;
  if (shape == 3 || shape == 4) {
    // Without an '@', "user:8080/x" is a host, a port and a path, whatever was meant; a
    // password that starts with a letter cannot be read as a port.
    s.password.clear.insert(0, "Q");
    s.password.written.insert(0, "Q");
  }
  switch (shape) {
    case 0:
    case 1:
    case 2:  // [scheme://]user:password@bad-host[tail]
      address = std::string(scheme) + std::string(user) + std::string(sep) + s.password.written + "@" +
                std::string(rng.pick(kBadHosts)) + std::string(rng.pick(kTails));
      break;
    case 3:  // user:password with no '@' at all, read as a host and port
      address = std::string(scheme) + std::string(user) + std::string(sep) + s.password.written +
                std::string(rng.pick(kTails));
      break;
    case 4:  // credentials in brackets or followed by more colons
      address = rng.chance(2) ? "[" + std::string(user) + ":" + s.password.written + "]"
                              : std::string(user) + ":" + s.password.written + ":x";
      break;
    case 5:  // credentials before a "://" further on, so they land in the scheme text
      address = std::string(user) + std::string(sep) + s.password.written + "@proxy://h";
      break;
  }
  s.address = std::string(rng.pick(kSpaces)) + address + std::string(rng.pick(kSpaces));
  return s;
}

std::string ascii_lower(std::string_view s) { return unicode::ascii_lower(s); }

// Whether `text` shows `secret` in any of the forms a rendering could give it.
bool shows(std::string_view text, std::string_view secret) {
  const std::string quoted = debug::quoted(secret);
  const std::string_view escaped = std::string_view(quoted).substr(1, quoted.size() - 2);
  const std::string lower_text = ascii_lower(text);
  return text.find(secret) != std::string_view::npos || text.find(escaped) != std::string_view::npos ||
         lower_text.find(ascii_lower(secret)) != std::string::npos ||
         lower_text.find(ascii_lower(escaped)) != std::string::npos;
}

// The runs of eight or more ASCII letters and digits in a password: random enough that
// finding one in a message means part of the password leaked.
std::vector<std::string> distinctive_runs(std::string_view password) {
  std::vector<std::string> runs;
  std::string run;
  for (const char c : std::string(password) + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      run += c;
      continue;
    }
    if (run.size() >= 8) runs.push_back(run);
    run.clear();
  }
  return runs;
}

TEST(ProxyEndpointParse, NoFailureShowsThePassword) {
  Rng rng(0x5eed'c0ffee'2024ULL);
  constexpr int kIterations = 30000;
  int failures = 0;
  std::set<std::string> reasons;  // distinct failure kinds reached
  for (int i = 0; i < kIterations; ++i) {
    const Sample s = make_failing_address(rng);
    // The generator must really put the password in the text, in a form the check finds.
    ASSERT_TRUE(shows(s.address, s.password.written)) << "iteration " << i;
    const std::expected<ProxyEndpoint, Error> got = ProxyEndpoint::parse(s.address, 8080);
    if (got) continue;
    ++failures;
    const Error& e = got.error();
    if (const auto* p = e.get<errors::InvalidProxyServer>()) {
      reasons.insert(p->reason.substr(0, p->reason.find_first_of(" :", 8)));
      // The same error built from the raw text would be caught: the check has teeth.
      const Error leaky = errors::InvalidProxyServer{s.address, p->reason};
      ASSERT_TRUE(shows(leaky.to_string(), s.password.written)) << "iteration " << i;
    } else {
      reasons.insert(std::string(e.code()));
    }
    const std::string display = e.to_string();
    const std::string debug = debug_string(e);
    std::vector<std::string> secrets = distinctive_runs(s.password.clear);
    secrets.push_back(s.password.clear);
    secrets.push_back(s.password.written);
    for (const std::string& secret : secrets) {
      ASSERT_FALSE(shows(display, secret))
          << "iteration " << i << "\naddress: " << debug::quoted(s.address) << "\nshown: " << display;
      ASSERT_FALSE(shows(debug, secret))
          << "iteration " << i << "\naddress: " << debug::quoted(s.address) << "\nshown: " << debug;
    }
  }
  // Nearly every generated address must fail, across many kinds of failure.
  EXPECT_GT(failures, kIterations * 9 / 10);
  EXPECT_GE(reasons.size(), 10u) << ::testing::PrintToString(reasons);
}

}  // namespace
}  // namespace corvane
