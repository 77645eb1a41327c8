#include "bypass/bypass_match.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "bypass/bypass_rules.h"
#include "bypass_test_support.h"
#include "util/url.h"

namespace corvane {
namespace {

using namespace test;

struct UrlCase {
  std::string_view url;
  bool direct;
};

struct RuleSet {
  std::string name;
  BypassRules rules;
  std::vector<UrlCase> cases;
};

BypassRules with(BypassRules r, const std::function<void(BypassRules&)>& edit) {
  edit(r);
  return r;
}

BypassRules hand_built(BypassDialect d, std::vector<BypassPattern> patterns) {
  BypassRules r = BypassRules::for_dialect(d);
  r.patterns = std::move(patterns);
  return r;
}

RejectedValue one_rejected() {
  return RejectedValue{DiagnosticKind::InvalidBypassPattern, Origin::bypass_list(), "a b", std::nullopt};
}

void check(const RuleSet& set) {
  for (const UrlCase& c : set.cases) {
    SCOPED_TRACE(testing::Message() << set.name << ": " << c.url);
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(set.rules.matches_url(*url), c.direct);
  }
}

TEST(BypassMatch, ImplicitSets) {
  check({"env, no patterns (Broad)",
         parse_no_proxy(""),
         {{"http://localhost/", true},
          {"http://LOCALHOST:8080/", true},
          {"http://localhost./", true},
          {"http://app.localhost/", true},
          {"http://a.b.localhost./", true},
          {"http://loopback/", true},
          {"http://127.0.0.2/", true},
          {"http://127.1/", true},
          {"http://127.255.255.255/", true},
          {"http://[::1]/", true},
          {"http://[::ffff:127.0.0.1]/", true},
          {"http://10.0.0.1/", false},
          {"http://128.0.0.1/", false},
          {"http://localhost.lan/", false},
          {"http://mylocalhost/", false},
          {"http://localhostx/", false},
          {"http://[::2]/", false},
          {"http://[::ffff:10.0.0.1]/", false},
          {"http://[::127.0.0.1]/", false}}});
  for (BypassDialect d : {BypassDialect::GSettings, BypassDialect::Kioslaverc}) {
    check({"no patterns (Empty)",
           BypassRules::for_dialect(d),
           {{"http://localhost/", false},
            {"http://loopback/", false},
            {"http://127.0.0.1/", false},
            {"http://[::1]/", false},
            {"http://a.lan/", false}}});
  }
  // A mapped loopback address is a loopback host even when mapped addresses are not read as IPv4.
  check({"Broad without the mapped flag",
         with(BypassRules::for_dialect(BypassDialect::Kioslaverc),
              [](BypassRules& r) { r.implicit = ImplicitBypass::Broad; }),
         {{"http://[::ffff:127.0.0.1]/", true}, {"http://127.0.0.1/", true}, {"http://[::ffff:10.0.0.1]/", false}}});
}

TEST(BypassMatch, Domains) {
  check({"Domain .corp.lan",
         parse_no_proxy(".corp.lan"),
         {{"http://a.corp.lan/", true},
          {"https://x.y.corp.lan/", true},
          {"http://A.CORP.LAN/", true},
          {"ftp://a.corp.lan:2121/", true},
          {"foo://a.corp.lan/", true},
          {"socks5://a.corp.lan/", true},
          {"http://corp.lan/", false},
          {"http://xcorp.lan/", false},
          {"http://corp.lan.x/", false}}});
  check({"Domain corp.lan, match_self",
         parse_no_proxy("corp.lan"),
         {{"http://corp.lan/", true}, {"http://a.corp.lan/", true}, {"http://xcorp.lan/", false}}});
  check({"Domain .corp.lan:8080",
         parse_no_proxy(".corp.lan:8080"),
         {{"http://a.corp.lan:8080/", true},
          {"https://a.corp.lan:8080/", true},
          {"socks5://a.corp.lan:8080/", true},
          {"http://a.corp.lan/", false},
          {"socks5://a.corp.lan/", false},
          {"foo://a.corp.lan/", false}}});
  check({"Domain with upper-case suffix, built by hand",
         hand_built(BypassDialect::Kioslaverc, {domain(".Corp.LAN", false)}),
         {{"http://a.corp.lan/", true}, {"http://corp.lan/", false}}});
  check({"Domain with an empty name never matches",
         hand_built(BypassDialect::Kioslaverc, {domain(".", true), domain("", true)}),
         {{"http://a/", false}, {"http://a.lan/", false}}});
}

TEST(BypassMatch, ExactAddressesAndPorts) {
  const BypassRules rules = parse_no_proxy("10.0.0.1:80");
  check({"Exact 10.0.0.1:80",
         rules,
         {{"http://10.0.0.1/", true},
          {"http://10.0.0.1:80/", true},
          {"ws://10.0.0.1/", true},
          {"socks5://10.0.0.1:80/", true},
          {"https://10.0.0.1/", false},
          {"socks5://10.0.0.1/", false},
          {"http://10.0.0.2/", false},
          {"http://10.0.0.1:8080/", false}}});
  check({"Exact 10.0.0.1:80, explicit ports only",
         with(rules, [](BypassRules& r) { r.require_explicit_port = true; }),
         {{"http://10.0.0.1/", false},
          {"http://10.0.0.1:80/", false},
          {"https://10.0.0.1:80/", true},
          {"socks5://10.0.0.1:80/", true}}});
  check({"Exact without port",
         parse_no_proxy_for("10.0.0.1, [fe80::1]"),
         {{"http://10.0.0.1/", true},
          {"socks5://10.0.0.1:1/", true},
          {"http://[fe80::1]:81/", true},
          {"http://[fe80:0:0::1]/", true},
          {"http://[fe80::2]/", false},
          {"http://[::ffff:10.0.0.1]/", false}}});
}

TEST(BypassMatch, SchemeDefaultPorts) {
  check({"port 443",
         parse_no_proxy_for(".a.lan:443"),
         {{"https://x.a.lan/", true},
          {"wss://x.a.lan/", true},
          {"http://x.a.lan/", false},
          {"ws://x.a.lan/", false},
          {"socks://x.a.lan/", false},
          {"http://x.a.lan:443/", true}}});
  check({"port 80",
         parse_no_proxy_for(".a.lan:80"),
         {{"http://x.a.lan/", true}, {"ws://x.a.lan/", true}, {"https://x.a.lan/", false}, {"gopher://x.a.lan/", false}}});
  check({"port 21",
         parse_no_proxy_for(".a.lan:21"),
         {{"ftp://x.a.lan/", true}, {"http://x.a.lan/", false}, {"socks5h://x.a.lan/", false}}});
  check({"port 21, explicit only",
         with(parse_no_proxy_for(".a.lan:21"), [](BypassRules& r) { r.require_explicit_port = true; }),
         {{"ftp://x.a.lan/", false}, {"http://x.a.lan:21/", true}}});
}

TEST(BypassMatch, LaterEntriesOverrideEarlierOnes) {
  check({"localhost then <-loopback>", parse_no_proxy("localhost, <-loopback>"), {{"http://localhost/", false}}});
  check({"<-loopback> then localhost", parse_no_proxy("<-loopback>, localhost"), {{"http://localhost/", true}}});
  check({"<-loopback> alone",
         parse_no_proxy("<-loopback>"),
         {{"http://localhost/", false}, {"http://127.0.0.1/", false}, {"http://[::1]/", false}, {"http://a.lan/", false}}});
  check({"block then <-loopback>", parse_no_proxy("127.0.0.0/8, <-loopback>"), {{"http://127.0.0.1/", false}}});
  check({"<-loopback> then block", parse_no_proxy("<-loopback>, 127.0.0.0/8"), {{"http://127.0.0.1/", true}}});
  // A SubtractImplicit is passed over for a host outside the implicit set.
  check({"name then <-loopback>", parse_no_proxy("a.lan, <-loopback>"), {{"http://a.lan/", true}}});
  // Under Empty nothing is an implicit hit, so SubtractImplicit never decides.
  check({"<-loopback> under Empty", parse_no_proxy_for("localhost, <-loopback>"), {{"http://localhost/", true}}});
}

TEST(BypassMatch, ReversedExceptions) {
  BypassRules reversed = hand_built(BypassDialect::Kioslaverc, {domain(".corp.lan", false)});
  reversed.reversed_exceptions = true;
  check({"reversed, nothing rejected",
         reversed,
         {{"http://a.corp.lan/", false}, {"http://other.lan/", true}, {"http://127.0.0.1/", true}}});
  check({"reversed, one rejected",
         with(reversed, [](BypassRules& r) { r.rejected.push_back(one_rejected()); }),
         {{"http://a.corp.lan/", false}, {"http://other.lan/", false}}});

  BypassRules subtracting = parse_no_proxy("<-loopback>");
  subtracting.reversed_exceptions = true;
  check({"reversed with <-loopback>, nothing rejected",
         subtracting,
         {{"http://localhost/", true}, {"http://a.lan/", true}}});
  check({"reversed with <-loopback>, one rejected",
         with(subtracting, [](BypassRules& r) { r.rejected.push_back(one_rejected()); }),
         {{"http://localhost/", false}, {"http://a.lan/", false}}});
  check({"reversed, Broad, one rejected, no patterns",
         with(parse_no_proxy(""),
              [](BypassRules& r) {
                r.reversed_exceptions = true;
                r.rejected.push_back(one_rejected());
              }),
         {{"http://localhost/", true}, {"http://a.lan/", false}}});
}

TEST(BypassMatch, LocalNames) {
  check({"<local>",
         parse_no_proxy_for("<local>"),
         {{"http://intranet/", true},
          {"http://intranet:8080/", true},
          {"http://intranet.corp/", false},
          {"http://intranet./", false},
          {"http://10.1.2.3/", false},
          {"http://[::1]/", false}}});
  // Local uses the host text as it is, even where trailing dots are ignored.
  check({"<local> in env", parse_no_proxy("<local>"), {{"http://intranet./", false}, {"http://intranet/", true}}});
}

TEST(BypassMatch, TrailingDot) {
  check({"env strips one trailing dot",
         parse_no_proxy(".corp.lan, a*b, 10.0.0.1"),
         {{"http://a.corp.lan./", true}, {"http://axxb./", true}, {"http://10.0.0.1/", true}}});
  check({"kioslaverc keeps it",
         parse_no_proxy_for(".corp.lan, a*b"),
         {{"http://a.corp.lan./", false}, {"http://axxb./", false}, {"http://a.corp.lan/", true}}});
}

TEST(BypassMatch, Ipv4MappedAddresses) {
  check({"env: mapped compared as IPv4",
         parse_no_proxy("10.0.0.0/8, 192.168.1.1, ::ffff:172.16.0.1, ::ffff:172.17.0.0/112"),
         {{"http://[::ffff:10.1.2.3]/", true},
          {"http://[::ffff:192.168.1.1]/", true},
          {"http://172.16.0.1/", true},
          {"http://[::ffff:172.16.0.1]/", true},
          {"http://172.17.5.5/", true},
          {"http://[::ffff:172.17.5.5]/", true},
          {"http://172.18.0.1/", false},
          {"http://[::ffff:11.0.0.1]/", false}}});
  check({"kioslaverc: mapped stays IPv6",
         parse_no_proxy_for("10.0.0.0/8, 192.168.1.1, ::ffff:172.16.0.1, ::ffff:172.17.0.0/112"),
         {{"http://[::ffff:10.1.2.3]/", false},
          {"http://[::ffff:192.168.1.1]/", false},
          {"http://172.16.0.1/", false},
          {"http://[::ffff:172.16.0.1]/", true},
          {"http://172.17.5.5/", false},
          {"http://[::ffff:172.17.5.5]/", true}}});
  // A mapped block with a prefix below 96 stays IPv6 and cannot hold a host read as IPv4.
  check({"env: short mapped block",
         parse_no_proxy("::ffff:0:0/80"),
         {{"http://[::ffff:10.1.2.3]/", false}, {"http://[::1:2]/", true}}});
}

TEST(BypassMatch, AddressBlocks) {
  check({"block with host bits",
         parse_no_proxy("10.0.0.1/8, fe80::1/10"),
         {{"http://10.200.0.1/", true},
          {"http://11.0.0.1/", false},
          {"http://ten.lan/", false},
          {"http://[fe80::abcd]/", true},
          {"http://[fec0::1]/", false}}});
  check({"every address", parse_no_proxy_for("0.0.0.0/0"), {{"http://1.2.3.4/", true}, {"http://[::2]/", false}}});
}

TEST(BypassMatch, Wildcards) {
  check({"a*b",
         parse_no_proxy_for("a*b"),
         {{"http://axxb/", true}, {"http://ab/", true}, {"http://axxbc/", false}, {"http://xab/", false}}});
  check({"address wildcards",
         parse_no_proxy_for("10.*, *.corp.*:8080"),
         {{"http://10.1.2.3/", true},
          {"http://110.1.2.3/", false},
          {"http://x.corp.lan:8080/", true},
          {"http://x.corp.lan/", false}}});
  check({"upper-case pattern built by hand",
         hand_built(BypassDialect::Kioslaverc, {wildcard("A*B")}),
         {{"http://axxb/", true}}});
  // The last character is compared before the glob runs: folded, and after the trailing dot.
  check({"last character",
         parse_no_proxy("*build*.example.net"),
         {{"http://a.build7.example.net/", true},
          {"http://a.build7.example.net./", true},
          {"http://a.build7.example.nex/", false},
          {"http://a.build7.example.ne/", false}}});
  check({"upper-case last character",
         hand_built(BypassDialect::Kioslaverc, {wildcard("*.Example.NET")}),
         {{"http://a.example.net/", true}, {"http://a.example.neT./", false}}});
}

TEST(BypassMatch, SimpleHostnames) {
  BypassRules reversed = parse_no_proxy_for("printer");
  reversed.exclude_simple_hostnames = true;
  reversed.reversed_exceptions = true;
  check({"simple names go direct before any pattern",
         reversed,
         {{"http://printer/", true}, {"http://a.printer/", false}, {"http://printer.lan/", true}, {"http://[::1]/", true}}});
  BypassRules subtracting = parse_no_proxy("<-loopback>");
  subtracting.exclude_simple_hostnames = true;
  check({"simple names, but <-loopback> removes the implicit ones",
         subtracting,
         {{"http://printer/", true}, {"http://localhost/", false}, {"http://loopback/", false}, {"http://a.lan/", false}}});
  BypassRules plain = parse_no_proxy("");
  plain.exclude_simple_hostnames = true;
  check({"simple names, implicit set intact", plain, {{"http://localhost/", true}, {"http://printer/", true}}});
}

TEST(BypassMatch, UrlsWithoutAUsableHost) {
  check({"* with hostless URLs",
         parse_no_proxy("*"),
         {{"http://a/", true},
          {"foo://a/", true},
          {"mailto:a@b.c", false},
          {"file:///etc/passwd", false},
          {"file://localhost/etc", false},
          {"foo:///x", false},
          {"foo://", false},
          {"data:text/plain,x", false},
          {"urn:isbn:1", false}}});
}

TEST(BypassMatch, HostsGivenDirectly) {
  const BypassRules env = parse_no_proxy("1.2.3.4, bücher.lan, .corp.lan:8080");
  const BypassRules kio = parse_no_proxy_for("1.2.3.4, bücher.lan");
  EXPECT_TRUE(env.matches(Host{std::string("1.2.3.4.")}, std::nullopt));
  EXPECT_FALSE(kio.matches(Host{std::string("1.2.3.4.")}, std::nullopt));
  EXPECT_TRUE(kio.matches(Host{std::string("1.2.3.4")}, std::nullopt));
  EXPECT_TRUE(env.matches(Host{std::string("BÜCHER.lan")}, std::nullopt));
  EXPECT_TRUE(kio.matches(Host{std::string("www.Bücher.LAN")}, 1));
  EXPECT_FALSE(env.matches(Host{std::string("a.corp.lan")}, std::nullopt));
  EXPECT_TRUE(env.matches(Host{std::string("a.corp.lan")}, 8080));
  EXPECT_FALSE(env.matches(Host{std::string("")}, std::nullopt));
  EXPECT_FALSE(parse_no_proxy("*").matches(Host{std::string("")}, 80));
  EXPECT_TRUE(parse_no_proxy("*").matches(Host{Ipv4Addr{0}}, std::nullopt));
}

TEST(HostMatchText, FormsOfEachHostKind) {
  const std::pair<Host, std::string_view> cases[] = {
      {ip_host("10.0.0.1"), "10.0.0.1"},
      {ip_host("::1"), "::1"},
      {ip_host("2001:DB8:0:0:1:0:0:1"), "2001:db8::1:0:0:1"},
      {ip_host("::ffff:10.0.0.1"), "::ffff:10.0.0.1"},
      {Host{std::string("Ex.COM")}, "ex.com"},
      {Host{std::string("ex.com.")}, "ex.com."},
      {Host{std::string("BÜCHER.Lan")}, "xn--bcher-kva.lan"},
      {Host{std::string("*Ü.LAN")}, "*Ü.lan"},
      {Host{std::string("")}, ""},
  };
  for (const auto& [host, text] : cases) EXPECT_EQ(host_match_text(host), text) << debug_string(host);
}

}  // namespace
}  // namespace corvane
