// The conversion of GSettings keys into a mode, without GLib.
#include "sys/linux/gsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "proxy_mode.h"
#include "util/url.h"

namespace corvane {
namespace {

using V = GSettingsValue;

// A later duplicate key replaces an earlier one. With explicit_keys left empty, every value counts
// as a schema default the user never set.
GSettingsSnapshot snap(std::vector<std::pair<std::string, GSettingsValue>> values,
                       std::set<std::string> explicit_keys = {}) {
  GSettingsSnapshot s;
  for (auto& [k, v] : values) s.values.insert_or_assign(k, std::move(v));
  s.explicit_keys = std::move(explicit_keys);
  return s;
}

ProxyEndpoint ep(std::string_view text, std::uint16_t default_port = 8080,
                 std::optional<ProxyScheme> hint = std::nullopt) {
  // parse takes the default port for text without one. A text that fails to parse throws, which
  // fails the test instead of dereferencing an empty result.
  auto e = ProxyEndpoint::parse(text, default_port);
  if (!e) throw std::runtime_error("bad endpoint in test: " + std::string(text));
  // Sets the scheme hint the socks row adds, e.g. ep("sock", 1080, ProxyScheme::Socks5).
  if (hint) e->scheme_hint = hint;
  return *e;
}

// input is compared with the rejection's redacted_input, so it must be the text as withheld or
// masked, not the raw value.
RejectedValue rejected(std::string key, std::string input, std::optional<ProxyKind> kind) {
  return RejectedValue{DiagnosticKind::InvalidProxyEndpoint, Origin::gsettings(std::move(key)), std::move(input),
                       kind};
}

// The rules a manual mode gets when "ignore-hosts" was not read.
BypassRules no_ignore_hosts() {
  // Manual rules built without any ignore-hosts entries: no patterns, with the same four flags
  // that gsettings_glib_test.cpp sets after parsing a list.
  BypassRules r;
  r.exclude_simple_hostnames = false;
  r.reversed_exceptions = false;
  r.require_explicit_port = true;
  r.ipv4_mapped_as_ipv4 = false;
  r.strip_trailing_dot = false;
  r.implicit = ImplicitBypass::Empty;
  return r;
}

// rej is attached to the mode as a whole. Each unusable slot in per_scheme also carries its own
// copy of the rejection.
StoreResult manual(PerScheme per_scheme, std::vector<RejectedValue> rej = {}, BypassRules bypass = no_ignore_hosts()) {
  return StoreResult::found(
      Source::GSettings, ProxyMode::with_rejected(ProxyMode::manual(std::move(per_scheme), std::move(bypass)), rej));
}

// Errors are prefixed, so an error is never mistaken for a result in failure messages.
std::string show(const std::expected<StoreResult, Error>& r) {
  return r ? debug_string(*r) : "error: " + debug_string(r.error());
}

struct Case {
  std::string name;
  GSettingsSnapshot snapshot;
  StoreResult expected;
};

TEST(GSettingsToMode, ModesAndTheExplicitKeys) {
  // The cases show the rule: with no explicit key, a reading that comes out direct is unconfigured
  // while WPAD or a PAC stays found. With any explicit key, even one the conversion ignores, the
  // result is always found.
  const std::vector<Case> cases = {
      {"nothing read", snap({}), StoreResult::unconfigured()},
      {"every key at its default", snap({{"mode", V::str("none")}, {"use-same-proxy", V::boolean(true)}}),
       StoreResult::unconfigured()},
      {"none chosen by the user", snap({{"mode", V::str("none")}}, {"mode"}),
       StoreResult::found(Source::GSettings, ProxyMode::direct())},
      // A key that plays no part in the conversion still makes the store configured.
      {"a locked ignore-hosts", snap({{"mode", V::str("none")}}, {"ignore-hosts"}),
       StoreResult::found(Source::GSettings, ProxyMode::direct())},
      {"mode of another type", snap({{"mode", V::integer(1)}}), StoreResult::unconfigured()},
      {"blank mode", snap({{"mode", V::str(" \t")}}, {"mode"}),
       StoreResult::found(Source::GSettings, ProxyMode::direct())},
      {"case matters", snap({{"mode", V::str("Manual")}, {"http.host", V::str("proxy")}}),
       StoreResult::unconfigured()},
      {"unknown mode", snap({{"mode", V::str("automatic")}}, {"mode"}),
       StoreResult::found(Source::GSettings, ProxyMode::direct())},
      {"manual without hosts", snap({{"mode", V::str("manual")}, {"http.host", V::str("  ")}}),
       StoreResult::unconfigured()},
      {"manual without hosts, chosen", snap({{"mode", V::str("manual")}}, {"mode"}),
       StoreResult::found(Source::GSettings, ProxyMode::direct())},
      {"auto without a URL", snap({{"mode", V::str("auto")}, {"autoconfig-url", V::str(" ")}}),
       StoreResult::found(Source::GSettings, ProxyMode::wpad_auto_detect())},
      {"auto with a URL", snap({{"mode", V::str("auto")}, {"autoconfig-url", V::str(" http://wpad/proxy.pac ")}}),
       StoreResult::found(Source::GSettings, ProxyMode::pac(*Url::parse("http://wpad/proxy.pac")))},
      // ignore-hosts plays no part outside manual mode.
      {"auto ignores ignore-hosts",
       snap({{"mode", V::str("auto")}, {"ignore-hosts", V::str_list({"*.corp", "[bad"})}}),
       StoreResult::found(Source::GSettings, ProxyMode::wpad_auto_detect())},
  };
  // A case that yields an error stops the whole test at that case, since later cases assume
  // results.
  for (const Case& c : cases) {
    auto got = gsettings_to_mode(c.snapshot);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << show(got);
    EXPECT_EQ(*got, c.expected) << c.name << "\n got: " << show(got) << "\nwant: " << debug_string(c.expected);
  }
}

TEST(GSettingsToMode, ManualModes) {
  const auto D = ProxySetting::disabled();
  auto use = [](ProxyEndpoint e) { return ProxySetting::use(std::move(e)); };
  auto unusable = [](RejectedValue r) { return ProxySetting::unusable(std::move(r)); };
  // The spaces show that mode is trimmed before it is matched; case is not folded ("Manual" stays
  // unknown).
  const std::pair<std::string, GSettingsValue> manual_mode = {"mode", V::str(" manual ")};
  const auto http_bad = rejected("http.host", "[proxy", ProxyKind::Http);
  // https falls back to http's host, so the same rejection appears again under the Https kind.
  auto http_bad_https = http_bad;
  http_bad_https.scheme = ProxyKind::Https;
  // Under use-same-proxy the http host fills the All slot, so its rejection carries
  // ProxyKind::All.
  const auto http_bad_all = rejected("http.host", "[proxy", ProxyKind::All);
  // Tagged All, because a socks host with use-same-proxy unset fills the All slot (see "socks
  // alone covers everything").
  const auto socks_bad = rejected("socks.host", "[s", ProxyKind::All);

  // Three entries give two patterns and one rejected entry ("[bad"). The two assertions keep the
  // expected rules honest about that split.
  BypassRules listed = parse_bypass_entries(std::vector<std::string>{"*.corp", "[bad", "10.0.0.0/8"},
                                            BypassDialect::GSettings);
  listed.require_explicit_port = true;
  listed.ipv4_mapped_as_ipv4 = false;
  listed.strip_trailing_dot = false;
  listed.implicit = ImplicitBypass::Empty;
  ASSERT_EQ(listed.patterns.size(), 2u);
  ASSERT_EQ(listed.rejected.size(), 1u);

  // Port 0 counts as unset: https falls back to 8080 and socks to 1080. When socks is set, only
  // http and https keep their own slots and the rest goes to All. ftp and socks are disabled when
  // no socks host was given.
  const std::vector<Case> cases = {
      {"http alone also serves https",
       snap({manual_mode, {"http.host", V::str("proxy")}, {"http.port", V::integer(3128)}}),
       manual({{ProxyKind::Http, use(ep("proxy:3128"))},
               {ProxyKind::Https, use(ep("proxy:3128"))},
               {ProxyKind::Ftp, D},
               {ProxyKind::Socks, D}})},
      {"an https host of its own",
       snap({manual_mode, {"http.host", V::str("proxy")}, {"https.host", V::str("secure")},
             {"https.port", V::integer(0)}}),
       manual({{ProxyKind::Http, use(ep("proxy:8080"))},
               {ProxyKind::Https, use(ep("secure:8080"))},
               {ProxyKind::Ftp, D},
               {ProxyKind::Socks, D}})},
      {"socks alone covers everything",
       snap({manual_mode, {"socks.host", V::str("sock")}, {"socks.port", V::integer(0)}}),
       manual({{ProxyKind::Socks, use(ep("sock", 1080, ProxyScheme::Socks5))},
               {ProxyKind::All, use(ep("sock", 1080, ProxyScheme::Socks5))}})},
      {"a socks scheme written in the host stays",
       snap({manual_mode, {"socks.host", V::str("socks4://sock:1081")}}),
       manual({{ProxyKind::Socks, use(ep("socks4://sock:1081"))}, {ProxyKind::All, use(ep("socks4://sock:1081"))}})},
      {"an unusable http host and no https host",
       snap({manual_mode, {"http.host", V::str("[proxy")}, {"https.host", V::str("")}}),
       manual({{ProxyKind::Http, unusable(http_bad)},
               {ProxyKind::Https, unusable(http_bad_https)},
               {ProxyKind::Ftp, D},
               {ProxyKind::Socks, D}},
              {http_bad, http_bad_https})},
      {"an unusable socks host still counts as set",
       snap({manual_mode, {"http.host", V::str("proxy")}, {"socks.host", V::str("[s")}}),
       manual({{ProxyKind::Http, use(ep("proxy"))},
               {ProxyKind::Https, use(ep("proxy"))},
               {ProxyKind::All, unusable(socks_bad)}},
              {socks_bad})},
      {"use-same-proxy",
       snap({manual_mode, {"use-same-proxy", V::boolean(true)}, {"http.host", V::str("proxy:3128")},
             {"ftp.host", V::str("f")}}),
       manual({{ProxyKind::Ftp, use(ep("f:8080"))}, {ProxyKind::All, use(ep("proxy:3128"))}})},
      {"use-same-proxy with a socks host",
       snap({manual_mode, {"use-same-proxy", V::boolean(true)}, {"http.host", V::str("proxy")},
             {"socks.host", V::str("sock")}}),
       manual({{ProxyKind::Socks, use(ep("sock", 1080, ProxyScheme::Socks5))},
               {ProxyKind::All, use(ep("proxy"))}})},
      {"use-same-proxy with an unusable http host",
       snap({manual_mode, {"use-same-proxy", V::boolean(true)}, {"http.host", V::str("[proxy")}}),
       manual({{ProxyKind::All, unusable(http_bad_all)}}, {http_bad_all})},
      {"ports out of range are ignored",
       snap({manual_mode, {"http.host", V::str("proxy:3128")}, {"http.port", V::integer(70000)},
             {"ftp.host", V::str("f")}, {"ftp.port", V::integer(-1)}, {"https.host", V::str("s:1")},
             {"https.port", V::integer(65535)}}),
       manual({{ProxyKind::Http, use(ep("proxy:3128"))},
               {ProxyKind::Https, use(ep("s:65535"))},
               {ProxyKind::Ftp, use(ep("f:8080"))},
               {ProxyKind::Socks, D}})},
      {"ignore-hosts under manual",
       snap({manual_mode, {"ftp.host", V::str("f:21")},
             {"ignore-hosts", V::str_list({"*.corp", "[bad", "10.0.0.0/8"})}}),
       manual({{ProxyKind::Http, D}, {ProxyKind::Https, D}, {ProxyKind::Ftp, use(ep("f:21"))}, {ProxyKind::Socks, D}},
              {}, listed)},
  };
  // Same loop as in ModesAndTheExplicitKeys.
  for (const Case& c : cases) {
    auto got = gsettings_to_mode(c.snapshot);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << show(got);
    EXPECT_EQ(*got, c.expected) << c.name << "\n got: " << show(got) << "\nwant: " << debug_string(c.expected);
  }
}

// An unusable URL in auto mode fails the whole reading with an error, not a rejected value. The
// input is trimmed, and everything between the user name and the last '@' becomes "***", so
// "u:s3cr@t@" becomes "u:***@".
TEST(GSettingsToMode, AnUnusableAutoconfigUrlFailsMasked) {
  struct UrlCase {
    std::string url;
    std::string input;
    UrlError source;
  };
  const std::vector<UrlCase> cases = {
      {" proxy.pac ", "proxy.pac", UrlError::RelativeUrlWithoutBase},
      {"http://u:s3cr@t@[wpad/p.pac", "http://u:***@[wpad/p.pac", UrlError::InvalidIpv6Address},
  };
  for (const UrlCase& c : cases) {
    auto got = gsettings_to_mode(snap({{"mode", V::str("auto")}, {"autoconfig-url", V::str(c.url)}}));
    ASSERT_FALSE(got.has_value()) << c.url;
    const auto* e = got.error().get<errors::InvalidProxyUrl>();
    ASSERT_NE(e, nullptr) << debug_string(got.error());
    EXPECT_EQ(e->source, c.source) << c.url;
    EXPECT_EQ(e->input.find("s3cr"), std::string::npos) << e->input;
    // The secret must be missing from the error's full text too, not only from its input field.
    EXPECT_EQ(got.error().to_string().find("s3cr"), std::string::npos);
    EXPECT_EQ(e->input, c.input);
  }
}

TEST(GSettingsReadScheme, CredentialsPortsAndRejections) {
  // The first row is read with http.* keys, so its rejections carry ProxyKind::Http.
  const GSettingsRow& http = kGSettingsRows[0];
  struct SchemeCase {
    std::string name;
    GSettingsSnapshot snapshot;
    std::optional<ProxyEndpoint> expected;
    std::vector<RejectedValue> rejected;
  };
  ProxyEndpoint alice = ep("proxy:3128");
  alice.auth = ProxyAuth{"alice", Password::not_read()};
  // With no host or a host of another type, there is no endpoint and no rejection. Credentials
  // come from the user key only when use-authentication is true and the user is not blank; the
  // user is trimmed. The port key, when set, replaces the host's port. A host that cannot be
  // parsed is withheld and only its length is given: 23 counts both surrounding spaces.
  const std::vector<SchemeCase> cases = {
      {"no host", snap({{"http.port", V::integer(3128)}}), std::nullopt, {}},
      {"a host of another type", snap({{"http.host", V::integer(3)}}), std::nullopt, {}},
      {"the user key replaces credentials in the host",
       snap({{"http.host", V::str("bob:pw@proxy:3128")}, {"http.use-authentication", V::boolean(true)},
             {"http.authentication-user", V::str(" alice ")}}),
       alice, {}},
      {"without use-authentication the host's credentials stay",
       snap({{"http.host", V::str("bob:pw@proxy:3128")}, {"http.use-authentication", V::boolean(false)},
             {"http.authentication-user", V::str("alice")}}),
       ep("bob:pw@proxy:3128"), {}},
      {"a blank user keeps the host's credentials",
       snap({{"http.host", V::str("bob:pw@proxy:3128")}, {"http.use-authentication", V::boolean(true)},
             {"http.authentication-user", V::str(" ")}}),
       ep("bob:pw@proxy:3128"), {}},
      {"the port key wins over the host's port",
       snap({{"http.host", V::str("http://proxy:3128")}, {"http.port", V::integer(8000)}}),
       ep("http://proxy:8000"), {}},
      // A password in an unusable host never reaches the rejected value.
      {"an unusable host with a password",
       snap({{"http.host", V::str(" user:p@ss/w rd@[proxy ")}}),
       std::nullopt,
       {rejected("http.host", "<23 characters, withheld: it may hold a user:password fragment>", ProxyKind::Http)}},
  };
  for (const SchemeCase& c : cases) {
    std::vector<RejectedValue> rej;
    auto got = read_gsettings_scheme(c.snapshot, http, rej);
    EXPECT_EQ(got, c.expected) << c.name << ": " << (got ? debug_string(*got) : "none");
    EXPECT_EQ(rej, c.rejected) << c.name << ": "
                               << (rej.empty() ? "none" : debug_string(rej.front()));
    // Checked on every rejection, as well as through the exact comparison above.
    for (const RejectedValue& r : rej) EXPECT_EQ(r.redacted_input.find("p@ss"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane
