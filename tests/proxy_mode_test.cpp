#include "proxy_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/url.h"

namespace corvane {
namespace {

ProxyEndpoint endpoint(std::string host, std::uint16_t port) {
  return ProxyEndpoint{std::nullopt, Host{std::move(host)}, port, std::nullopt};
}

RejectedValue rejected(std::string text, std::optional<ProxyKind> kind) {
  return RejectedValue{DiagnosticKind::InvalidProxyEndpoint, Origin::environment_variable("http_proxy"),
                       std::move(text), kind};
}

ProxySetting use(std::string host) { return ProxySetting::use(endpoint(std::move(host), 3128)); }
ProxySetting unusable(std::string text) { return ProxySetting::unusable(rejected(std::move(text), ProxyKind::Http)); }

ProxyMode manual_of(PerScheme per_scheme) { return ProxyMode::manual(std::move(per_scheme), BypassRules{}); }

// Rules that differ from the default ones in one flag.
BypassRules other_rules() {
  BypassRules r;
  r.require_explicit_port = true;
  return r;
}

ProxyMode pac_mode(std::string_view url) {
  auto parsed = Url::parse(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  return ProxyMode::pac(std::move(*parsed));
}

// A lookup answer named by the kind whose setting it is, so that a table can say which
// entry of the map must come back (and not merely an equal one).
struct LookupCase {
  const char* name;
  PerScheme per_scheme;
  ProxyKind kind;                     // ignored by the websocket table
  std::optional<ProxyKind> answer;  // none: no setting
};

void expect_answer(const ProxyMode& mode, const ProxySetting* got, const LookupCase& c) {
  if (!c.answer) {
    EXPECT_EQ(got, nullptr) << c.name;
    return;
  }
  ASSERT_NE(got, nullptr) << c.name;
  EXPECT_EQ(got, &mode.as_manual()->per_scheme.at(*c.answer)) << c.name;
}

TEST(ProxyModeSettingFor, FallsBackToAllAndPrefersUsableSettings) {
  using K = ProxyKind;
  const std::vector<LookupCase> cases = {
      {"own Use", {{K::Https, use("a")}, {K::All, use("e")}}, K::Https, K::Https},
      {"own Disabled does not fall back", {{K::Https, ProxySetting::disabled()}, {K::All, use("e")}}, K::Https,
       K::Https},
      {"own Unusable gives way to All Use", {{K::Https, unusable("r")}, {K::All, use("e")}}, K::Https, K::All},
      {"own Unusable gives way to All Disabled", {{K::Https, unusable("r")}, {K::All, ProxySetting::disabled()}},
       K::Https, K::All},
      {"both Unusable: own first", {{K::Https, unusable("r1")}, {K::All, unusable("r2")}}, K::Https, K::Https},
      {"only All Unusable", {{K::All, unusable("r2")}}, K::Https, K::All},
      {"only All Use", {{K::All, use("e")}}, K::Ftp, K::All},
      {"other kinds only", {{K::Http, use("a")}, {K::Socks, use("b")}}, K::Https, std::nullopt},
      {"empty map", {}, K::Https, std::nullopt},
      {"All itself", {{K::All, use("e")}}, K::All, K::All},
  };
  for (const LookupCase& c : cases) {
    const ProxyMode mode = manual_of(c.per_scheme);
    expect_answer(mode, ProxyMode::setting_for(mode, c.kind), c);
  }
}

TEST(ProxyModeSettingFor, OnlyManualModesHaveSettings) {
  EXPECT_EQ(ProxyMode::setting_for(ProxyMode::direct(), ProxyKind::Http), nullptr);
  EXPECT_EQ(ProxyMode::setting_for(ProxyMode::wpad_auto_detect(), ProxyKind::All), nullptr);
  EXPECT_EQ(ProxyMode::setting_for(ProxyMode::pac_inline("function FindProxyForURL(){}"), ProxyKind::Http),
            nullptr);
  EXPECT_EQ(ProxyMode::setting_for(pac_mode("http://wpad/wpad.dat"), ProxyKind::Https), nullptr);
}

TEST(ProxyModeWebsocketSetting, PrefersSocksThenHttpsThenHttp) {
  using K = ProxyKind;
  const std::vector<LookupCase> cases = {
      {"Socks over Http", {{K::Http, use("a")}, {K::Socks, use("b")}}, K::Http, K::Socks},
      {"Https over Http", {{K::Http, use("a")}, {K::Https, use("b")}}, K::Http, K::Https},
      {"Disabled Socks passed over", {{K::Socks, ProxySetting::disabled()}, {K::Http, use("a")}}, K::Http, K::Http},
      {"Use beats an earlier Unusable", {{K::Socks, unusable("r")}, {K::Http, use("a")}}, K::Http, K::Http},
      {"All Disabled after Disabled kinds", {{K::Https, ProxySetting::disabled()}, {K::All, ProxySetting::disabled()}},
       K::Http, K::All},
      {"All Use over Unusable kinds", {{K::Http, unusable("r")}, {K::All, use("e")}}, K::Http, K::All},
      {"Http Unusable alone", {{K::Http, unusable("r")}}, K::Http, K::Http},
      {"first Unusable in order", {{K::Http, unusable("r1")}, {K::Socks, unusable("r2")}, {K::All, unusable("r3")}},
       K::Http, K::Socks},
      {"All Unusable last", {{K::Https, ProxySetting::disabled()}, {K::All, unusable("r")}}, K::Http, K::All},
      {"Disabled Http only", {{K::Http, ProxySetting::disabled()}}, K::Http, std::nullopt},
      {"Ftp is never asked", {{K::Ftp, use("f")}}, K::Http, std::nullopt},
      {"empty map", {}, K::Http, std::nullopt},
  };
  for (const LookupCase& c : cases) {
    const ProxyMode mode = manual_of(c.per_scheme);
    expect_answer(mode, ProxyMode::websocket_setting(mode), c);
  }
  EXPECT_EQ(ProxyMode::websocket_setting(ProxyMode::direct()), nullptr);
  EXPECT_EQ(ProxyMode::websocket_setting(ProxyMode::pac_inline("x")), nullptr);
}

TEST(ProxyModeManual, RejectedListHoldsUnusableSettingsInKindOrder) {
  const RejectedValue r_all = rejected("bad-all", ProxyKind::All);
  const RejectedValue r_http = rejected("bad-http", ProxyKind::Http);
  const RejectedValue r_socks = rejected("bad-socks", ProxyKind::Socks);
  PerScheme per_scheme;
  per_scheme.emplace(ProxyKind::All, ProxySetting::unusable(r_all));
  per_scheme.emplace(ProxyKind::Socks, ProxySetting::unusable(r_socks));
  per_scheme.emplace(ProxyKind::Https, use("ok"));
  per_scheme.emplace(ProxyKind::Http, ProxySetting::unusable(r_http));

  EXPECT_EQ(unusable_rejections(per_scheme), (std::vector<RejectedValue>{r_http, r_socks, r_all}));
  const ProxyMode mode = ProxyMode::manual(per_scheme, other_rules());
  const ProxyMode::Manual* m = mode.as_manual();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->per_scheme, per_scheme);
  EXPECT_EQ(m->bypass, other_rules());
  EXPECT_EQ(m->rejected, (std::vector<RejectedValue>{r_http, r_socks, r_all}));

  EXPECT_TRUE(unusable_rejections({{ProxyKind::Http, use("a")}}).empty());
  EXPECT_TRUE(manual_of({}).as_manual()->rejected.empty());
}

TEST(ProxyModeWithRejected, ManualAddsUnusableOnlyForKindsWithoutSetting) {
  const RejectedValue r_http = rejected("h", ProxyKind::Http);
  const RejectedValue r_https = rejected("s", ProxyKind::Https);
  const RejectedValue r_none = rejected("n", std::nullopt);
  const ProxyMode mode = ProxyMode::with_rejected(manual_of({{ProxyKind::Http, use("e")}}), {r_http, r_https, r_none});
  const ProxyMode::Manual* m = mode.as_manual();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->per_scheme, (PerScheme{{ProxyKind::Http, use("e")}, {ProxyKind::Https, ProxySetting::unusable(r_https)}}));
  EXPECT_EQ(m->rejected, (std::vector<RejectedValue>{r_http, r_https, r_none}));
}

TEST(ProxyModeWithRejected, ExistingSettingsOfAnyKindStayAndFirstValuePerKindWins) {
  const RejectedValue old_ftp = rejected("old", ProxyKind::Ftp);
  const RejectedValue first_all = rejected("all-1", ProxyKind::All);
  const RejectedValue second_all = rejected("all-2", ProxyKind::All);
  ProxyMode mode = manual_of({{ProxyKind::Http, ProxySetting::disabled()}, {ProxyKind::Ftp, ProxySetting::unusable(old_ftp)}});
  ASSERT_EQ(mode.as_manual()->rejected, std::vector<RejectedValue>{old_ftp});
  mode = ProxyMode::with_rejected(std::move(mode), {rejected("h", ProxyKind::Http), rejected("f", ProxyKind::Ftp),
                                                    first_all, second_all});
  const ProxyMode::Manual* m = mode.as_manual();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->per_scheme, (PerScheme{{ProxyKind::Http, ProxySetting::disabled()},
                                      {ProxyKind::Ftp, ProxySetting::unusable(old_ftp)},
                                      {ProxyKind::All, ProxySetting::unusable(first_all)}}));
  // The list is replaced, not extended: the old Ftp value is no longer in it.
  EXPECT_EQ(m->rejected.size(), 4u);
  EXPECT_EQ(m->rejected.front(), rejected("h", ProxyKind::Http));
}

TEST(ProxyModeWithRejected, OtherModes) {
  const std::vector<RejectedValue> values = {rejected("a", ProxyKind::Http), rejected("b", std::nullopt)};
  EXPECT_EQ(ProxyMode::with_rejected(ProxyMode::direct(), values), ProxyMode::direct());
  EXPECT_EQ(ProxyMode::with_rejected(ProxyMode::wpad_auto_detect(), values), ProxyMode::wpad_auto_detect());
  EXPECT_EQ(ProxyMode::with_rejected(ProxyMode::pac_inline("s", {rejected("old", std::nullopt)}), values),
            ProxyMode::pac_inline("s", values));
  const ProxyMode pac = ProxyMode::with_rejected(pac_mode("http://wpad/wpad.dat"), values);
  const auto* p = std::get_if<ProxyMode::Pac>(&pac.value);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->rejected, values);
  EXPECT_EQ(p->url.href(), "http://wpad/wpad.dat");
}

TEST(ProxyModeEquality, ComparesVariantAndEveryField) {
  const ProxyMode base = manual_of({{ProxyKind::Http, use("a")}});
  EXPECT_EQ(base, manual_of({{ProxyKind::Http, use("a")}}));
  EXPECT_NE(base, manual_of({{ProxyKind::Http, use("b")}}));
  EXPECT_NE(base, manual_of({{ProxyKind::Https, use("a")}}));
  EXPECT_NE(base, manual_of({{ProxyKind::Http, use("a")}, {ProxyKind::All, ProxySetting::disabled()}}));
  EXPECT_NE(base, ProxyMode::manual({{ProxyKind::Http, use("a")}}, other_rules()));
  BypassRules flagged;
  flagged.exclude_simple_hostnames = true;
  EXPECT_NE(base, ProxyMode::manual({{ProxyKind::Http, use("a")}}, flagged));
  BypassRules with_pattern;
  with_pattern.patterns.push_back(BypassPattern{BypassPattern::All{}});
  EXPECT_NE(base, ProxyMode::manual({{ProxyKind::Http, use("a")}}, with_pattern));
  BypassRules with_rejected_entry;
  with_rejected_entry.rejected.push_back(
      RejectedValue{DiagnosticKind::InvalidBypassPattern, Origin::bypass_list(), "a b", std::nullopt});
  EXPECT_NE(base, ProxyMode::manual({{ProxyKind::Http, use("a")}}, with_rejected_entry));
  const RejectedValue r1 = rejected("1", std::nullopt);
  const RejectedValue r2 = rejected("2", std::nullopt);
  EXPECT_NE(ProxyMode::with_rejected(base, {r1, r2}), ProxyMode::with_rejected(base, {r2, r1}));
  EXPECT_NE(base, ProxyMode::direct());

  EXPECT_EQ(ProxyMode::direct(), ProxyMode::direct());
  EXPECT_EQ(ProxyMode::wpad_auto_detect(), ProxyMode::wpad_auto_detect());
  EXPECT_NE(ProxyMode::direct(), ProxyMode::wpad_auto_detect());
  EXPECT_EQ(ProxyMode::pac_inline("abc"), ProxyMode::pac_inline("abc"));
  EXPECT_NE(ProxyMode::pac_inline("abc"), ProxyMode::pac_inline("abc "));
  EXPECT_NE(ProxyMode::pac_inline("abc"), ProxyMode::pac_inline("abc", {r1}));
  EXPECT_EQ(pac_mode("http://wpad/wpad.dat"), pac_mode("http://wpad/wpad.dat"));
  EXPECT_NE(pac_mode("http://wpad/wpad.dat"), pac_mode("http://wpad/proxy.pac"));
  EXPECT_NE(pac_mode("http://wpad/wpad.dat"), ProxyMode::pac_inline("http://wpad/wpad.dat"));
}

TEST(ProxyModeDebug, Fnv1aOverTheScriptBytes) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("abc"), 0xe71fa2190541574bULL);
  EXPECT_EQ(fnv1a_64("aa"), 0x089c4307b54596b7ULL);
  EXPECT_EQ(fnv1a_64("\xff"), (0xcbf29ce484222325ULL ^ 0xffULL) * 0x100000001b3ULL);
}

TEST(ProxyModeDebug, Renderings) {
  EXPECT_EQ(debug_string(ProxyMode::direct()), "Direct");
  EXPECT_EQ(debug_string(ProxyMode::wpad_auto_detect()), "WpadAutoDetect");
  EXPECT_EQ(debug_string(ProxyMode::pac_inline("")), "PacInline { len: 0, fnv1a: cbf29ce484222325, rejected: [] }");
  EXPECT_EQ(debug_string(ProxyMode::pac_inline("abc")),
            "PacInline { len: 3, fnv1a: e71fa2190541574b, rejected: [] }");
  // Leading zeros are kept, and the length counts bytes.
  EXPECT_EQ(debug_string(ProxyMode::pac_inline("aa")), "PacInline { len: 2, fnv1a: 089c4307b54596b7, rejected: [] }");
  const std::string secret_script = "function FindProxyForURL(u, h) { return \"PROXY secret:1\"; } // é";
  const std::string rendered = debug_string(ProxyMode::pac_inline(secret_script));
  EXPECT_EQ(rendered.find("secret"), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("len: 65,"), std::string::npos) << rendered;

  const RejectedValue r = rejected("bad", ProxyKind::Http);
  EXPECT_EQ(debug_string(ProxyMode::pac_inline("", {r})),
            "PacInline { len: 0, fnv1a: cbf29ce484222325, rejected: [" + debug_string(r) + "] }");
}

TEST(ProxyModeDebug, PacUrlIsUnquotedWithPasswordMasked) {
  EXPECT_EQ(debug_string(pac_mode("http://user:hunter2@wpad.example/proxy.pac")),
            "Pac { url: http://user:***@wpad.example/proxy.pac, rejected: [] }");
  EXPECT_EQ(debug_string(pac_mode("http://wpad/wpad.dat")), "Pac { url: http://wpad/wpad.dat, rejected: [] }");
  // The password field is masked, not the text: an '@' in the path keeps the host in view.
  EXPECT_EQ(debug_string(pac_mode("http://u:p@pac.corp/x@y.pac")),
            "Pac { url: http://u:***@pac.corp/x@y.pac, rejected: [] }");
}

TEST(ProxyModeDebug, ManualWalksKindsInOrder) {
  PerScheme per_scheme;
  per_scheme.emplace(ProxyKind::All, ProxySetting::disabled());
  per_scheme.emplace(ProxyKind::Http, ProxySetting::disabled());
  const BypassRules bypass = BypassRules{};
  EXPECT_EQ(debug_string(ProxyMode::manual(per_scheme, bypass)),
            "Manual { per_scheme: {Http: Disabled, All: Disabled}, bypass: " + debug_string(bypass) +
                ", rejected: [] }");
  EXPECT_EQ(debug_string(ProxyMode::manual({}, bypass)),
            "Manual { per_scheme: {}, bypass: " + debug_string(bypass) + ", rejected: [] }");

  const RejectedValue r = rejected("x", ProxyKind::Ftp);
  const ProxySetting u = ProxySetting::unusable(r);
  EXPECT_EQ(debug_string(ProxyMode::manual({{ProxyKind::Ftp, u}}, bypass)),
            "Manual { per_scheme: {Ftp: " + debug_string(u) + "}, bypass: " + debug_string(bypass) + ", rejected: [" +
                debug_string(r) + "] }");
}

}  // namespace
}  // namespace corvane
