#include "util/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

using namespace std::string_view_literals;

UrlHost domain(std::string_view d) { return UrlHost{std::string(d)}; }
UrlHost ipv4(std::string_view text) { return UrlHost{parse_ipv4(text).value()}; }
UrlHost ipv6(std::string_view text) { return UrlHost{parse_ipv6(text).value()}; }

std::string describe(const std::expected<UrlHost, UrlError>& h) {
  if (!h) {
    return "error: " + std::string(to_string(h.error()));
  }
  if (const auto* d = std::get_if<std::string>(&h->value)) {
    return "domain " + *d;
  }
  if (const auto* a = std::get_if<Ipv4Addr>(&h->value)) {
    return "ipv4 " + to_string(*a);
  }
  return "ipv6 " + to_string(std::get<Ipv6Addr>(h->value));
}

std::optional<UrlError> error_of(std::string_view text) {
  const auto u = Url::parse(text);
  if (u) {
    return std::nullopt;
  }
  return u.error();
}

Url parse_ok(std::string_view text) {
  auto u = Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text << " -> " << (u ? "" : to_string(u.error()));
  if (!u) {
    return Url::parse("invalid:").value();
  }
  return *u;
}

TEST(UrlError, Texts) {
  struct Case {
    UrlError error;
    std::string_view text;
  };
  const Case cases[] = {
      {UrlError::EmptyHost, "empty host"},
      {UrlError::IdnaError, "invalid international domain name"},
      {UrlError::InvalidPort, "invalid port number"},
      {UrlError::InvalidIpv4Address, "invalid IPv4 address"},
      {UrlError::InvalidIpv6Address, "invalid IPv6 address"},
      {UrlError::InvalidDomainCharacter, "invalid domain character"},
      {UrlError::RelativeUrlWithoutBase, "relative URL without a base"},
      {UrlError::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
      {UrlError::SetHostOnCannotBeABaseUrl,
       "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set"},
      {UrlError::Overflow, "URLs more than 4 GB are not supported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.text);
  }
}

// Every failure a parse without base URL can end in. Not here: the size limit (it takes
// an input of 4 GiB or more), and the two kinds that only a base URL or a host setter
// can produce.
TEST(UrlParse, FailureKinds) {
  struct Case {
    std::string_view text;
    UrlError error;
  };
  const Case cases[] = {
      {"", UrlError::RelativeUrlWithoutBase},
      {"   ", UrlError::RelativeUrlWithoutBase},
      {"example.com/path", UrlError::RelativeUrlWithoutBase},
      {"/path", UrlError::RelativeUrlWithoutBase},
      {"//host/path", UrlError::RelativeUrlWithoutBase},
      {"://host", UrlError::RelativeUrlWithoutBase},
      {"1http://host/", UrlError::RelativeUrlWithoutBase},
      {"ht tp://host/", UrlError::RelativeUrlWithoutBase},
      {"http://", UrlError::EmptyHost},
      {"http:", UrlError::EmptyHost},
      {"https://#f", UrlError::EmptyHost},
      {"http://:80/", UrlError::EmptyHost},
      {"http://user@/", UrlError::EmptyHost},
      {"http://user:pass@:8080/", UrlError::EmptyHost},
      {"http://?q", UrlError::EmptyHost},
      {"http://%C2%AD/", UrlError::EmptyHost},  // a soft hyphen maps to nothing
      {"foo://user@/", UrlError::EmptyHost},
      {"foo://:21/", UrlError::EmptyHost},
      {"http://a b/", UrlError::IdnaError},
      {"http://a%20b/", UrlError::IdnaError},
      {"http://a<b/", UrlError::IdnaError},
      {"http://a^b/", UrlError::IdnaError},
      {"http://a|b/", UrlError::IdnaError},
      {"http://%25/", UrlError::IdnaError},
      {"http://a%00b/", UrlError::IdnaError},
      {"http://\xEF\xBF\xBD/", UrlError::IdnaError},
      {"http://xn--/", UrlError::IdnaError},
      {"file://a b/", UrlError::IdnaError},
      {"file://host:80/", UrlError::IdnaError},  // a file URL has no port
      {"http://host:65536/", UrlError::InvalidPort},
      {"http://host:99999/", UrlError::InvalidPort},
      {"http://host:8o80/", UrlError::InvalidPort},
      {"http://host:-1/", UrlError::InvalidPort},
      {"http://host:80:80/", UrlError::InvalidPort},
      {"http://host: 80/", UrlError::InvalidPort},
      {"foo://host:x/", UrlError::InvalidPort},
      {"socks5://proxy:1080x", UrlError::InvalidPort},
      {"http://1.2.3.999/", UrlError::InvalidIpv4Address},
      {"http://1.2.3.4.5/", UrlError::InvalidIpv4Address},
      {"http://0x100000000/", UrlError::InvalidIpv4Address},
      {"http://4294967296/", UrlError::InvalidIpv4Address},
      {"http://09/", UrlError::InvalidIpv4Address},
      {"http://256.0.0.1/", UrlError::InvalidIpv4Address},
      {"http://a.1.2/", UrlError::InvalidIpv4Address},
      {"http://1.2.3.999:99999/", UrlError::InvalidIpv4Address},  // the host comes first
      {"file://1.2.3.999/", UrlError::InvalidIpv4Address},
      {"http://[::1/", UrlError::InvalidIpv6Address},
      {"http://[::1", UrlError::InvalidIpv6Address},
      {"http://[1::2::3]/", UrlError::InvalidIpv6Address},
      {"http://[::1]x/", UrlError::InvalidIpv6Address},
      {"http://[fe80::1%25eth0]/", UrlError::InvalidIpv6Address},
      {"http://[1.2.3.4]/", UrlError::InvalidIpv6Address},
      {"foo://[::1/", UrlError::InvalidIpv6Address},
      {"file://[::1/", UrlError::InvalidIpv6Address},
      {"foo://a b/", UrlError::InvalidDomainCharacter},
      {"foo://a<b/", UrlError::InvalidDomainCharacter},
      {"foo://a\\b/", UrlError::InvalidDomainCharacter},
      {"foo://a]b/", UrlError::InvalidDomainCharacter},
      {"socks5://a^b:1080", UrlError::InvalidDomainCharacter},
      // A domain with a right-to-left character must keep the Bidi rule in every label.
      {"http://1\u05D0/", UrlError::IdnaError},
      {"http://\u0661/", UrlError::IdnaError},
      {"https://xn--9hb/", UrlError::IdnaError},  // the ASCII form of the one above
      {"http://a.\u0661/", UrlError::IdnaError},
      {"http://\u05D0a/", UrlError::IdnaError},
      {"http://\u05D0.1/", UrlError::IdnaError},  // refused as a name before it is read as a number
      {"http://\u0661:99999/", UrlError::IdnaError},  // the host comes first
      {"file://\u0661/x", UrlError::IdnaError},
      // A name whose ASCII form does not parse back: its Punycode label holds "--".
      {"http://\u00FCxn-.de/", UrlError::IdnaError},
      {"https://a.\u00FCxn-:8080/", UrlError::IdnaError},
  };
  for (const auto& c : cases) {
    const auto got = Url::parse(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " parsed as " << got->href();
    EXPECT_EQ(to_string(got.error()), to_string(c.error)) << c.text;
  }
}

TEST(UrlParse, ComponentsOfParsedUrls) {
  struct Case {
    std::string_view text;
    std::string_view href;
    std::string_view scheme;
    std::string_view username;
    std::string_view password;
    std::string_view host_text;
    std::optional<UrlHost> host;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"HTTP://User:Pa%20ss@Example.COM:8080/p?q#f", "http://User:Pa%20ss@example.com:8080/p?q#f",
       "http", "User", "Pa%20ss", "example.com", domain("example.com"), 8080},
      {"http://example.com:80/", "http://example.com/", "http", "", "", "example.com",
       domain("example.com"), std::nullopt},
      {"http://h:00080", "http://h/", "http", "", "", "h", domain("h"), std::nullopt},
      {"http://h:0/", "http://h:0/", "http", "", "", "h", domain("h"), 0},
      {"http://h:443/", "http://h:443/", "http", "", "", "h", domain("h"), 443},
      {"https://h:443/", "https://h/", "https", "", "", "h", domain("h"), std::nullopt},
      {"ws://h:80", "ws://h/", "ws", "", "", "h", domain("h"), std::nullopt},
      {"ftp://h:21", "ftp://h/", "ftp", "", "", "h", domain("h"), std::nullopt},
      {"https://[2001:DB8:0::1]:8443/", "https://[2001:db8::1]:8443/", "https", "", "",
       "[2001:db8::1]", ipv6("2001:db8::1"), 8443},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "http", "", "",
       "[::ffff:7f00:1]", ipv6("::ffff:127.0.0.1"), std::nullopt},
      {"http://127.1/", "http://127.0.0.1/", "http", "", "", "127.0.0.1", ipv4("127.0.0.1"),
       std::nullopt},
      {"http://0x7f.0.0.1./", "http://127.0.0.1/", "http", "", "", "127.0.0.1",
       ipv4("127.0.0.1"), std::nullopt},
      {"http://2130706433:81", "http://127.0.0.1:81/", "http", "", "", "127.0.0.1",
       ipv4("127.0.0.1"), 81},
      {"http://b\xC3\xBC" "cher.lan/", "http://xn--bcher-kva.lan/", "http", "", "",
       "xn--bcher-kva.lan", domain("xn--bcher-kva.lan"), std::nullopt},
      {"http://localhost./", "http://localhost./", "http", "", "", "localhost.",
       domain("localhost."), std::nullopt},
      {"  http://h/ \n", "http://h/", "http", "", "", "h", domain("h"), std::nullopt},
      {"ht\ttp://h\n/", "http://h/", "http", "", "", "h", domain("h"), std::nullopt},
      {"http:\\\\h\\p", "http://h/p", "http", "", "", "h", domain("h"), std::nullopt},
      {"https:///path", "https://path/", "https", "", "", "path", domain("path"), std::nullopt},
      {"http:h", "http://h/", "http", "", "", "h", domain("h"), std::nullopt},
      {"http://a@b@h/", "http://a%40b@h/", "http", "a%40b", "", "h", domain("h"), std::nullopt},
      {"http://u:@h/", "http://u@h/", "http", "u", "", "h", domain("h"), std::nullopt},
      {"socks5://proxy:1080", "socks5://proxy:1080", "socks5", "", "", "proxy", domain("proxy"),
       1080},
      {"SOCKS5H://Proxy", "socks5h://Proxy", "socks5h", "", "", "Proxy", domain("Proxy"),
       std::nullopt},
      {"foo://1.2.3.4/", "foo://1.2.3.4/", "foo", "", "", "1.2.3.4", domain("1.2.3.4"),
       std::nullopt},
      {"foo://[::1]:5/", "foo://[::1]:5/", "foo", "", "", "[::1]", ipv6("::1"), 5},
      {"foo:///x", "foo:///x", "foo", "", "", "", domain(""), std::nullopt},
      {"file:///etc/hosts", "file:///etc/hosts", "file", "", "", "", domain(""), std::nullopt},
      {"file://LocalHost/x", "file:///x", "file", "", "", "", domain(""), std::nullopt},
      {"file://server/share", "file://server/share", "file", "", "", "server", domain("server"),
       std::nullopt},
      {"foo:bar", "foo:bar", "foo", "", "", "", std::nullopt, std::nullopt},
      {"localhost:8080", "localhost:8080", "localhost", "", "", "", std::nullopt, std::nullopt},
      {"mailto:a@b", "mailto:a@b", "mailto", "", "", "", std::nullopt, std::nullopt},
      {"foo:/a//b", "foo:/a//b", "foo", "", "", "", std::nullopt, std::nullopt},
      {"file:/x", "file:///x", "file", "", "", "", domain(""), std::nullopt},
      {"http://\u05D0.com/", "http://xn--4db.com/", "http", "", "", "xn--4db.com", domain("xn--4db.com"),
       std::nullopt},
      {"foo://\u0661/", "foo://%D9%A1/", "foo", "", "", "%D9%A1", domain("%D9%A1"), std::nullopt},
  };
  for (const auto& c : cases) {
    const Url u = parse_ok(c.text);
    EXPECT_EQ(u.href(), c.href) << c.text;
    EXPECT_EQ(u.scheme(), c.scheme) << c.text;
    EXPECT_EQ(u.username(), c.username) << c.text;
    EXPECT_EQ(u.password(), c.password) << c.text;
    EXPECT_EQ(u.host_text(), c.host_text) << c.text;
    EXPECT_EQ(u.host(), c.host) << c.text;
    EXPECT_EQ(u.port(), c.port) << c.text;
  }
}

TEST(UrlParse, InputIsReadAsText) {
  // Ill-formed UTF-8 reads as U+FFFD, which is percent-encoded in a path and refused
  // in a host; a NUL is encoded in a path and refused in a host.
  EXPECT_EQ(parse_ok("http://h/a\xFF" "b").href(), "http://h/a%EF%BF%BDb");
  EXPECT_EQ(parse_ok("http://h/\xC3").href(), "http://h/%EF%BF%BD");
  EXPECT_EQ(parse_ok("http://h/\xE2\x82\xAC").href(), "http://h/%E2%82%AC");
  EXPECT_EQ(parse_ok("http://h/\xED\xA0\x80").href(), "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(parse_ok("http://h/a\0b"sv).href(), "http://h/a%00b");
  EXPECT_EQ(parse_ok("foo://h\xFF/").href(), "foo://h%EF%BF%BD/");
  EXPECT_EQ(error_of("http://h\xFF/"), UrlError::IdnaError);
  EXPECT_EQ(error_of("http://h\0x/"sv), UrlError::IdnaError);
  EXPECT_EQ(error_of("foo://h\0x/"sv), UrlError::InvalidDomainCharacter);
  EXPECT_EQ(error_of("\0"sv), UrlError::RelativeUrlWithoutBase);
}

TEST(UrlParse, LargeInputs) {
  const std::string path(1 << 20, 'a');
  const Url u = parse_ok("http://h/" + path);
  EXPECT_EQ(u.href().size(), 9 + path.size());
  const std::string label(1 << 20, 'b');
  const Url long_host = parse_ok("http://" + label + ".lan/");
  EXPECT_EQ(long_host.host_text().size(), label.size() + 4);
  EXPECT_EQ(error_of("http://" + label + " /"), UrlError::IdnaError);
}

TEST(UrlParse, CopiesAreIndependent) {
  Url a = parse_ok("http://u:p@h/x");
  Url b = a;
  ASSERT_TRUE(b.set_password(""));
  EXPECT_EQ(a.href(), "http://u:p@h/x");
  EXPECT_EQ(b.href(), "http://u@h/x");
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(a, b);
  Url c = std::move(b);
  EXPECT_EQ(c.href(), "http://u:p@h/x");
}

TEST(UrlSetters, Credentials) {
  Url u = parse_ok("http://10.0.0.1:80");
  ASSERT_TRUE(u.set_username("a%25b"));
  EXPECT_EQ(u.href(), "http://a%25b@10.0.0.1/");
  ASSERT_TRUE(u.set_password("p@ss:w/rd"));
  EXPECT_EQ(u.href(), "http://a%25b:p%40ss%3Aw%2Frd@10.0.0.1/");
  EXPECT_EQ(u.password(), "p%40ss%3Aw%2Frd");
  ASSERT_TRUE(u.set_password(""));
  EXPECT_EQ(u.href(), "http://a%25b@10.0.0.1/");
  ASSERT_TRUE(u.set_username(""));
  EXPECT_EQ(u.href(), "http://10.0.0.1/");
  ASSERT_TRUE(u.set_password("***"));
  EXPECT_EQ(u.href(), "http://:***@10.0.0.1/");

  // No host, an empty host, or a file URL: no credentials.
  for (const auto text : {"foo:bar"sv, "foo:///x"sv, "file:///x"sv, "file://server/x"sv}) {
    Url v = parse_ok(text);
    EXPECT_FALSE(v.set_username("u")) << text;
    EXPECT_FALSE(v.set_password("p")) << text;
    EXPECT_EQ(v.href(), parse_ok(text).href()) << text;
  }
}

TEST(UrlSetters, HostPathQueryFragment) {
  Url u = parse_ok("https://u:p@h:8443/a/b?q=1#frag");
  ASSERT_TRUE(u.set_username(""));
  ASSERT_TRUE(u.set_password(""));
  u.set_hash("");
  ASSERT_TRUE(u.set_pathname("/"));
  u.set_search("");
  EXPECT_EQ(u.href(), "https://h:8443/");

  Url v = parse_ok("http://h/a?q#f");
  v.set_search("x=1 2");
  v.set_hash("g h");
  EXPECT_EQ(v.href(), "http://h/a?x=1%202#g%20h");
  v.set_search("?");
  EXPECT_EQ(v.href(), "http://h/a?#g%20h");
  v.set_search("");
  v.set_hash("");
  EXPECT_EQ(v.href(), "http://h/a");

  Url w = parse_ok("http://h:81/p");
  ASSERT_TRUE(w.set_host("x"));
  EXPECT_EQ(w.href(), "http://x:81/p");
  EXPECT_FALSE(w.set_host(""));
  EXPECT_FALSE(w.set_host("a b"));
  EXPECT_EQ(w.href(), "http://x:81/p");
  EXPECT_FALSE(w.set_host("1\u05D0"));
  EXPECT_FALSE(w.set_host("xn--9hb"));
  EXPECT_EQ(w.href(), "http://x:81/p");
  // A refused host leaves the URL fully usable: the next host brings its port along.
  ASSERT_TRUE(w.set_host("[::1]:82"));
  EXPECT_EQ(w.host(), ipv6("::1"));
  EXPECT_EQ(w.port(), 82);

  Url n = parse_ok("foo://a/p");
  ASSERT_TRUE(n.set_host(""));
  EXPECT_EQ(n.href(), "foo:///p");
  EXPECT_EQ(n.host(), domain(""));

  // An opaque path takes no host and no new path.
  Url o = parse_ok("foo:bar");
  EXPECT_FALSE(o.set_host("x"));
  EXPECT_FALSE(o.set_pathname("/x"));
  EXPECT_EQ(o.href(), "foo:bar");
}

TEST(ParseUrlHost, Table) {
  struct Case {
    std::string_view text;
    std::expected<UrlHost, UrlError> want;
  };
  const auto fail = [](UrlError e) { return std::unexpected(e); };
  const Case cases[] = {
      {"Proxy.Corp.LAN", domain("proxy.corp.lan")},
      {"b\xC3\xBC" "cher.lan", domain("xn--bcher-kva.lan")},
      {"B\xC3\x9C" "CHER.lan", domain("xn--bcher-kva.lan")},
      {"b%C3%BCcher.lan", domain("xn--bcher-kva.lan")},
      {"%70roxy", domain("proxy")},
      {"xn--bcher-kva.lan", domain("xn--bcher-kva.lan")},
      {"\xEF\xBC\xA1\xE3\x80\x82lan", domain("a.lan")},  // full-width A, ideographic stop
      {"a..b", domain("a..b")},
      {"host.", domain("host.")},
      {"a_b-c", domain("a_b-c")},
      {"127.0.0.1", ipv4("127.0.0.1")},
      {"127.1", ipv4("127.0.0.1")},
      {"0x7f.0.0.1", ipv4("127.0.0.1")},
      {"0x7F.1", ipv4("127.0.0.1")},
      {"2130706433", ipv4("127.0.0.1")},
      {"0177.0.0.1", ipv4("127.0.0.1")},
      {"1.2.3.4.", ipv4("1.2.3.4")},
      {"0x", ipv4("0.0.0.0")},
      {"1.2.65535", ipv4("1.2.255.255")},
      {"%31.2.3.4", ipv4("1.2.3.4")},
      {"[::1]", ipv6("::1")},
      {"[0:0:0:0:0:FFFF:10.1.2.3]", ipv6("::ffff:10.1.2.3")},
      {"", fail(UrlError::EmptyHost)},
      {"%C2%AD", fail(UrlError::EmptyHost)},
      {"\xC2\xAD\xE2\x80\x8B", fail(UrlError::EmptyHost)},  // soft hyphen, zero width space
      {"a b", fail(UrlError::IdnaError)},
      {" host", fail(UrlError::IdnaError)},
      {"a/b", fail(UrlError::IdnaError)},
      {"a?b", fail(UrlError::IdnaError)},
      {"a#b", fail(UrlError::IdnaError)},
      {"a:80", fail(UrlError::IdnaError)},
      {"user@host", fail(UrlError::IdnaError)},
      {"a%2Fb", fail(UrlError::IdnaError)},
      {"a%3Ab", fail(UrlError::IdnaError)},
      {"%25", fail(UrlError::IdnaError)},
      {"a%", fail(UrlError::IdnaError)},
      {"a<b", fail(UrlError::IdnaError)},
      {"a\\b", fail(UrlError::IdnaError)},
      {"a\x7f" "b", fail(UrlError::IdnaError)},
      {"a\tb", fail(UrlError::IdnaError)},
      {"a\0b"sv, fail(UrlError::IdnaError)},
      {"%00", fail(UrlError::IdnaError)},
      {"\xEF\xBF\xBD", fail(UrlError::IdnaError)},
      {"a\xFF", fail(UrlError::IdnaError)},
      {"%FF", fail(UrlError::IdnaError)},
      {"xn--", fail(UrlError::IdnaError)},
      {"1.2.3.999", fail(UrlError::InvalidIpv4Address)},
      {"1.2.3.4.5", fail(UrlError::InvalidIpv4Address)},
      {"256.1", fail(UrlError::InvalidIpv4Address)},
      {"1.2.65536", fail(UrlError::InvalidIpv4Address)},
      {"4294967296", fail(UrlError::InvalidIpv4Address)},
      {"0x1ffffffff", fail(UrlError::InvalidIpv4Address)},
      {"08", fail(UrlError::InvalidIpv4Address)},
      {"a.0x", fail(UrlError::InvalidIpv4Address)},
      {"1..2", fail(UrlError::InvalidIpv4Address)},
      {"\xEF\xBC\x91.2.3.4", ipv4("1.2.3.4")},  // full-width digit one
      {"[::1", fail(UrlError::InvalidIpv6Address)},
      {"[", fail(UrlError::InvalidIpv6Address)},
      {"[]", fail(UrlError::InvalidIpv6Address)},
      {"[1::2::3]", fail(UrlError::InvalidIpv6Address)},
      {"[fe80::1%eth0]", fail(UrlError::InvalidIpv6Address)},
      {"[::1]:80", fail(UrlError::InvalidIpv6Address)},
      {"[1.2.3.4]", fail(UrlError::InvalidIpv6Address)},
      {"::1", fail(UrlError::IdnaError)},  // unbracketed: ':' is refused in a name
      // The Bidi rule, for every label of a name that holds a right-to-left character
      // (Hebrew letter alef U+05D0, Arabic letter alef U+0627, Arabic-indic digit one U+0661).
      {"\u05D0", domain("xn--4db")},
      {"\u05D01", domain("xn--1-zhc")},
      {"a.\u05D0", domain("a.xn--4db")},
      {"\u05D0.com.", domain("xn--4db.com.")},
      {"\u0627\u0661", domain("xn--mgb0j")},
      {"\u00FCxn--a.\u05D0", fail(UrlError::IdnaError)},  // its ASCII form "xn--xn--a-jva" does not read back
      {"a--b\u00FC.\u05D0", domain("xn--a--b-3ra.xn--4db")},
      {"\u05D0\u05B0", domain("xn--7cb7d")},  // ends in a combining mark after a right-to-left letter
      {"1\u05D0", fail(UrlError::IdnaError)},  // starts with a digit
      {"\u0661", fail(UrlError::IdnaError)},
      {"xn--9hb", fail(UrlError::IdnaError)},
      {"\u05D0a", fail(UrlError::IdnaError)},   // a left-to-right letter in a right-to-left label
      {"\u00FCxn--\u05D0", fail(UrlError::IdnaError)},  // and the other way round
      {"\u05D0-", fail(UrlError::IdnaError)},   // ends in a separator
      {"\u0627\u0661\u06F1", fail(UrlError::IdnaError)},  // Arabic-indic and extended digits together
      {"a.\u0661", fail(UrlError::IdnaError)},
      {"a-.\u05D0", fail(UrlError::IdnaError)},  // every label counts once the name is right-to-left
      {"\u05D0.1", fail(UrlError::IdnaError)},
      {"\u05D0.1.2.3", fail(UrlError::IdnaError)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_url_host(c.text)), describe(c.want)) << c.text;
  }
}

// Pieces that exercise the parser's branches when strung together at random.
constexpr std::string_view kSchemes[] = {"http:", "HTTPS:", "file:", "foo:", "ws:", ""};
constexpr std::string_view kUrlPieces[] = {
    "//", "/", "\\", "@", ":", "[", "]", "::1",
    "1.2.3.4", "999", "0x", "08", ".", "%", "%41", "%zz", "%C2%AD", "xn--", "\xC3\xBC", "\xEF\xBF\xBD",
    "\xFF", "\xC2\xAD", " ", "\t", "\n", "a", "B", "?", "#", "80", "65536", "<", "^", "|", "h",
};

TEST(UrlParse, EveryRefusalHasAParserCause) {
  // A refusal that the failure walk cannot explain would surface as the size-limit
  // error, which no small input may produce.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kUrlPieces) - 1);
  std::uniform_int_distribution<std::size_t> scheme(0, std::size(kSchemes) - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int i = 0; i < 30000; ++i) {
    std::string text(kSchemes[scheme(rng)]);
    for (int n = length(rng); n > 0; --n) {
      text += kUrlPieces[piece(rng)];
    }
    const auto u = Url::parse(text);
    if (!u) {
      EXPECT_NE(u.error(), UrlError::Overflow) << text;
    } else {
      EXPECT_FALSE(u->href().empty()) << text;
    }
  }
}

// Pieces of a host text that keep every code point inside the host: no delimiter, no
// ':' outside brackets, no tab or newline.
constexpr std::string_view kHostPieces[] = {
    "a", "Z", "0", "1", "9", "255", "256", "0x", "0X1f", "08", ".", "..", "-", "_", "%",
    "%2e", "%41", "%C2%AD", "%FF", "%zz", "xn--", "xn--bcher-kva", "\xC3\xBC", "\xC3\x9C",
    "\xC2\xAD", "\xE2\x80\x8D", "\xEF\xBC\x8E", "\xEF\xBF\xBD", "\xFF", "[::1]", "[1::2::3]",
    "<", "^", "|", " ", "*", "\x7f", "\x01", "\xD7\x90", "\xD9\xA1", "xn--4db", "xn--9hb",
};

TEST(ParseUrlHost, AgreesWithTheHostOfAParsedUrl) {
  std::mt19937 rng(4321);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kHostPieces) - 1);
  std::uniform_int_distribution<int> length(1, 6);
  for (int i = 0; i < 30000; ++i) {
    std::string host;
    for (int n = length(rng); n > 0; --n) {
      host += kHostPieces[piece(rng)];
    }
    const auto alone = parse_url_host(host);
    const auto url = Url::parse("http://" + host + "/");
    if (url) {
      ASSERT_TRUE(alone.has_value()) << host << " -> " << describe(alone);
      EXPECT_EQ(url->host(), *alone) << host;
    } else {
      EXPECT_EQ(describe(alone), "error: " + std::string(to_string(url.error()))) << host;
    }
  }
}

}  // namespace
}  // namespace corvane
