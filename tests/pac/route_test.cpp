#include "pac/route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "route_printers.h"

namespace corvane {

namespace {

ProxyEndpoint endpoint(std::string host, std::uint16_t port, std::optional<ProxyScheme> hint = std::nullopt) {
  return ProxyEndpoint{hint, Host{std::move(host)}, port, std::nullopt};
}

RejectedValue rejected(std::optional<ProxyKind> kind, std::string text = "bad:value") {
  return RejectedValue{DiagnosticKind::InvalidProxyEndpoint, Origin::environment_variable("http_proxy"),
                       std::move(text), kind};
}

ProxyMode manual(PerScheme per_scheme, std::string_view no_proxy = "") {
  return ProxyMode{ProxyMode::Manual{std::move(per_scheme), parse_no_proxy_for(no_proxy), {}}};
}

Url url(std::string_view text) { return Url::parse(text).value(); }

std::vector<RouteStep> via(RouteStep::Kind kind, const ProxyEndpoint& e) { return {RouteStep::via(kind, e)}; }
const std::vector<RouteStep> kDirect = {RouteStep::direct()};

struct Case {
  std::string_view url;
  std::expected<std::vector<RouteStep>, Error> want;
};

void check(const ProxyMode& mode, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = route_mode(mode, url(c.url));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : debug_string(got.error()));
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error(), c.want.error()) << debug_string(got.error());
    }
  }
}

const ProxyEndpoint kHttp = endpoint("http.proxy", 3128);
const ProxyEndpoint kHttps = endpoint("https.proxy", 443, ProxyScheme::Https);
const ProxyEndpoint kFtp = endpoint("ftp.proxy", 2121);
const ProxyEndpoint kSocks = endpoint("socks.proxy", 1080, ProxyScheme::Socks5h);
const ProxyEndpoint kAll = endpoint("all.proxy", 8080);

TEST(RouteMode, DirectModeAlwaysGoesDirect) {
  check(ProxyMode{ProxyMode::Direct{}}, {{"http://a.example/", kDirect},
                                         {"socks5://a.example/", kDirect},
                                         {"mailto:a@b.example", kDirect},
                                         {"file:///etc/hosts", kDirect}});
}

TEST(RouteMode, EachSchemeGroupUsesItsKind) {
  const ProxyMode mode = manual({{ProxyKind::Http, ProxySetting::use(kHttp)},
                                 {ProxyKind::Https, ProxySetting::use(kHttps)},
                                 {ProxyKind::Ftp, ProxySetting::use(kFtp)},
                                 {ProxyKind::Socks, ProxySetting::use(kSocks)},
                                 {ProxyKind::All, ProxySetting::use(kAll)}});
  check(mode, {{"http://a.example/", via(RouteStep::Kind::Http, kHttp)},
               {"HTTP://A.example:81/", via(RouteStep::Kind::Http, kHttp)},
               {"https://a.example/", via(RouteStep::Kind::Https, kHttps)},
               {"ftp://a.example/", via(RouteStep::Kind::Http, kFtp)},
               {"socks://a.example/", via(RouteStep::Kind::Socks5, kSocks)},
               {"socks4://a.example/", via(RouteStep::Kind::Socks5, kSocks)},
               {"socks4a://a.example/", via(RouteStep::Kind::Socks5, kSocks)},
               {"socks5://a.example/", via(RouteStep::Kind::Socks5, kSocks)},
               {"socks5h://a.example/", via(RouteStep::Kind::Socks5, kSocks)},
               {"gopher://a.example/", via(RouteStep::Kind::Http, kAll)},
               {"foo://a.example/", via(RouteStep::Kind::Http, kAll)},
               {"sock5://a.example/", via(RouteStep::Kind::Http, kAll)},
               // ws and wss take the first Use among Socks, Https, Http.
               {"ws://a.example/", via(RouteStep::Kind::Socks5, kSocks)},
               {"wss://a.example/", via(RouteStep::Kind::Socks5, kSocks)}});
}

TEST(RouteMode, KindsWithoutASettingFallBackToAllOrGoDirect) {
  check(manual({{ProxyKind::Http, ProxySetting::use(kHttp)}}),
        {{"ftp://a.example/", kDirect},
         {"https://a.example/", kDirect},
         {"socks5://a.example/", kDirect},
         {"http://a.example/", via(RouteStep::Kind::Http, kHttp)},
         // The websocket lookup reaches the Http setting; the All lookup would not.
         {"ws://a.example/", via(RouteStep::Kind::Http, kHttp)}});
  check(manual({{ProxyKind::Http, ProxySetting::use(kHttp)}, {ProxyKind::All, ProxySetting::use(kAll)}}),
        {{"ftp://a.example/", via(RouteStep::Kind::Http, kAll)},
         {"https://a.example/", via(RouteStep::Kind::Http, kAll)},
         {"ws://a.example/", via(RouteStep::Kind::Http, kHttp)}});
  check(manual({{ProxyKind::Https, ProxySetting::disabled()}, {ProxyKind::All, ProxySetting::use(kAll)}}),
        {{"https://a.example/", kDirect},
         {"http://a.example/", via(RouteStep::Kind::Http, kAll)},
         {"wss://a.example/", via(RouteStep::Kind::Http, kAll)}});
  check(manual({{ProxyKind::Https, ProxySetting::disabled()}, {ProxyKind::All, ProxySetting::disabled()}}),
        {{"wss://a.example/", kDirect}, {"http://a.example/", kDirect}});
  check(manual({}), {{"http://a.example/", kDirect}, {"ws://a.example/", kDirect}});
}

TEST(RouteMode, StepKindFollowsTheEndpointsScheme) {
  const std::pair<std::optional<ProxyScheme>, RouteStep::Kind> cases[] = {
      {std::nullopt, RouteStep::Kind::Http},          {ProxyScheme::Http, RouteStep::Kind::Http},
      {ProxyScheme::Https, RouteStep::Kind::Https},   {ProxyScheme::Socks4, RouteStep::Kind::Socks4},
      {ProxyScheme::Socks4a, RouteStep::Kind::Socks4}, {ProxyScheme::Socks5, RouteStep::Kind::Socks5},
      {ProxyScheme::Socks5h, RouteStep::Kind::Socks5},
  };
  for (const auto& [hint, kind] : cases) {
    ProxyEndpoint e = endpoint("p.example", 1234, hint);
    e.auth = ProxyAuth{"user", Password::present("s3cret")};
    const auto got = route_mode(manual({{ProxyKind::All, ProxySetting::use(e)}}), url("http://a.example/"));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().kind, kind);
    // The endpoint travels whole: scheme hint and credentials included.
    EXPECT_EQ(got->front().endpoint, e);
  }
}

TEST(RouteMode, UnusableSettingsFailWithTheRejectedValuesOwnKind) {
  const RejectedValue for_http = rejected(ProxyKind::Http);
  const RejectedValue for_nothing = rejected(std::nullopt, "x");
  check(manual({{ProxyKind::All, ProxySetting::unusable(for_http)}}),
        {{"https://a.example/", std::unexpected(Error(errors::ProxyEntryUnusable{ProxyKind::Http, for_http}))},
         {"ws://a.example/", std::unexpected(Error(errors::ProxyEntryUnusable{ProxyKind::Http, for_http}))}});
  check(manual({{ProxyKind::All, ProxySetting::unusable(for_nothing)}}),
        {{"https://a.example/", std::unexpected(Error(errors::ProxyEntryUnusable{ProxyKind::All, for_nothing}))}});
  // The kind's own Use wins over an unusable All; an unusable kind falls back to a usable All.
  check(manual({{ProxyKind::Https, ProxySetting::unusable(rejected(ProxyKind::Https))},
                {ProxyKind::All, ProxySetting::use(kAll)}}),
        {{"https://a.example/", via(RouteStep::Kind::Http, kAll)}});
  check(manual({{ProxyKind::Http, ProxySetting::use(kHttp)}, {ProxyKind::All, ProxySetting::unusable(for_http)}}),
        {{"http://a.example/", via(RouteStep::Kind::Http, kHttp)},
         {"ftp://a.example/", std::unexpected(Error(errors::ProxyEntryUnusable{ProxyKind::Http, for_http}))}});
}

TEST(RouteMode, BypassedHostsGoDirectBeforeAnyLookup) {
  const ProxyMode mode = manual({{ProxyKind::All, ProxySetting::unusable(rejected(ProxyKind::All))},
                                 {ProxyKind::Http, ProxySetting::use(kHttp)}},
                                ".corp.lan, 10.0.0.0/8");
  check(mode, {{"https://a.corp.lan/", kDirect},
               {"ws://a.corp.lan/", kDirect},
               {"http://10.1.2.3/", kDirect},
               {"http://a.example/", via(RouteStep::Kind::Http, kHttp)},
               {"https://a.example/",
                std::unexpected(Error(errors::ProxyEntryUnusable{ProxyKind::All, rejected(ProxyKind::All)}))}});
}

TEST(RouteMode, UrlsWithoutAHostGoDirectUnderManual) {
  const ProxyMode mode = manual({{ProxyKind::All, ProxySetting::unusable(rejected(ProxyKind::All))}});
  check(mode, {{"mailto:a@b.example", kDirect},
               {"file:///etc/hosts", kDirect},
               {"foo:///x", kDirect},
               {"data:text/plain,x", kDirect}});
}

ProxyMode manual_env(PerScheme per_scheme, std::string_view no_proxy) {
  return ProxyMode{ProxyMode::Manual{std::move(per_scheme), parse_no_proxy(no_proxy), {}}};
}

TEST(RouteMode, EnvironmentRulesAndAddressHosts) {
  const PerScheme all = {{ProxyKind::All, ProxySetting::use(kAll)}};
  const auto proxy = via(RouteStep::Kind::Http, kAll);
  // The environment dialect: loopback goes direct without any pattern, one trailing dot
  // of the host is ignored, and an IPv4-mapped host is matched as its IPv4 address.
  check(manual_env(all, ".corp.lan, 10.0.0.0/8, 2001:db8::/32, [fe80::1]:8080"),
        {{"http://localhost/", kDirect},
         {"http://app.localhost./", kDirect},
         {"http://127.0.0.5:8080/", kDirect},
         {"http://[::1]/", kDirect},
         {"http://[::ffff:127.0.0.1]/", kDirect},
         {"http://a.corp.lan./", kDirect},
         {"http://a.corp.lan../", proxy},  // only one dot is ignored
         {"http://[::ffff:10.1.2.3]/", kDirect},
         {"http://[::ffff:11.1.2.3]/", proxy},
         {"http://[2001:db8::1]/", kDirect},
         {"http://[2001:db9::1]/", proxy},
         {"http://[fe80::1]:8080/", kDirect},
         {"http://[fe80::1]/", proxy},
         {"http://[fe80:0::1]:8080/x", kDirect}});
  // The kioslaverc dialect has none of these.
  check(manual(all, ".corp.lan, 10.0.0.0/8"),
        {{"http://localhost/", proxy},
         {"http://[::1]/", proxy},
         {"http://a.corp.lan./", proxy},
         {"http://[::ffff:10.1.2.3]/", proxy},
         {"http://10.1.2.3/", kDirect}});
  // "<-loopback>" takes the implicit set away again.
  check(manual_env(all, "<-loopback>"), {{"http://localhost/", proxy}, {"http://[::1]/", proxy}});
}

TEST(RouteMode, AddressLookingHostOfASchemeWithoutHostRules) {
  // A URL of a scheme the URL Standard does not know keeps its host as written: it is a
  // name, not an address. An Exact address pattern still matches it by its text, but an
  // address block and the implicit loopback set, which look at addresses, do not.
  const PerScheme all = {{ProxyKind::All, ProxySetting::use(kAll)}};
  const auto socks = via(RouteStep::Kind::Http, kAll);
  check(manual_env(all, "10.1.2.3"), {{"socks5://10.1.2.3/", kDirect}, {"http://10.1.2.3/", kDirect}});
  check(manual(all, "10.1.2.3"), {{"socks5://10.1.2.3/", kDirect}});
  check(manual_env(all, "10.0.0.0/8"), {{"socks5://10.1.2.3/", socks}, {"http://10.1.2.3/", kDirect}});
  check(manual_env(all, ""), {{"socks5://127.0.0.1/", socks},
                              {"http://127.0.0.1/", kDirect},
                              // A bracketed IPv6 host is an address under every scheme.
                              {"socks5://[::1]/", kDirect}});
}

TEST(RouteMode, PacModesAreNotRoutedHere) {
  const Url pac = url("http://wpad.example/proxy.pac");
  const std::pair<ProxyMode, std::string_view> cases[] = {
      {ProxyMode{ProxyMode::Pac{pac, {}}}, "pac"},
      {ProxyMode{ProxyMode::PacInline{"function FindProxyForURL(u, h) { return 'DIRECT'; }", {}}}, "pac-inline"},
      {ProxyMode{ProxyMode::WpadAutoDetect{}}, "wpad"},
  };
  for (const auto& [mode, name] : cases) {
    for (std::string_view u : {"http://a.example/", "mailto:a@b.example"}) {
      const auto got = route_mode(mode, url(u));
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), Error(errors::PacNotSupported{name}));
      EXPECT_EQ(got.error().code(), "ERR_PAC_NOT_SUPPORTED");
    }
  }
}

}  // namespace
}  // namespace corvane
