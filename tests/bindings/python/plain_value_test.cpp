#include "plain_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rejected_text.h"
#include "util/url.h"

namespace corvane::py {
namespace {

// The tree written as a Python literal, so that expectations read like the dict that
// to_dict() answers (and a wrong key order shows).
void render(const PlainValue& v, std::string& out);

void render_text(const std::string& s, std::string& out) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void render(const PlainValue& v, std::string& out) {
  std::visit(
      [&out]<class T>(const T& x) {
        if constexpr (std::is_same_v<T, PlainValue::Null>) {
          out += "None";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "True" : "False";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          render_text(x, out);
        } else if constexpr (std::is_same_v<T, PlainValue::List>) {
          out += '[';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ", ";
            render(x[i], out);
          }
          out += ']';
        } else {
          out += '{';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ", ";
            render_text(x[i].key, out);
            out += ": ";
            render(x[i].value, out);
          }
          out += '}';
        }
      },
      v.value);
}

std::string render(const PlainValue& v) {
  std::string out;
  render(v, out);
  return out;
}

ProxyEndpoint parsed(std::string_view text) {
  auto e = ProxyEndpoint::parse(text, 80);
  if (!e) throw std::invalid_argument(std::string(text));
  return *e;
}

RejectedValue env_rejected(std::string variable, std::string text, std::optional<ProxyKind> kind) {
  return RejectedValue{DiagnosticKind::InvalidProxyEndpoint, Origin::environment_variable(std::move(variable)),
                       std::move(text), kind};
}

RejectedValue bypass_rejected(std::string text) {
  return RejectedValue{DiagnosticKind::InvalidBypassPattern, Origin::bypass_list(), std::move(text), std::nullopt};
}

ProxyConfig config_of(ProxyMode effective, std::vector<SourceEntry> sources, std::vector<Source> fallbacks = {}) {
  ProxyConfig c = ProxyConfig::from_sources(std::move(sources));
  c.effective = std::move(effective);
  c.fallbacks = std::move(fallbacks);
  return c;
}

constexpr const char* kGSettingsBypass =
    R"("bypass": {"patterns": [], "implicit": "Empty", "exclude_simple_hostnames": False, )"
    R"("reversed_exceptions": False, "require_explicit_port": False, "ipv4_mapped_as_ipv4": False, )"
    R"("strip_trailing_dot": False, "rejected": []})";

TEST(SnapshotValue, DirectWithoutSourcesInKeyOrder) {
  EXPECT_EQ(render(snapshot_to_value(ProxyConfig::empty(), true)),
            R"({"mode": {"kind": "direct"}, "sources": [], "fallbacks": [], "rejected": [], "os_readable": True})");
  EXPECT_EQ(render(snapshot_to_value(ProxyConfig::empty(), false)),
            R"({"mode": {"kind": "direct"}, "sources": [], "fallbacks": [], "rejected": [], "os_readable": False})");
}

struct EntryCase {
  const char* name;
  ProxySetting setting;
  std::string expected;
};

class ProxyEntryValue : public testing::TestWithParam<EntryCase> {};

TEST_P(ProxyEntryValue, Renders) { EXPECT_EQ(render(proxy_entry_to_value(GetParam().setting)), GetParam().expected); }

ProxySetting not_read_password() {
  ProxyEndpoint e = parsed("proxy:3128");
  e.auth = ProxyAuth{"alice", Password::not_read()};
  return ProxySetting::use(std::move(e));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ProxyEntryValue,
    testing::Values(
        EntryCase{"Disabled", ProxySetting::disabled(), R"({"kind": "disabled"})"},
        EntryCase{"NoAuth", ProxySetting::use(parsed("http://proxy:3128")),
                  R"({"kind": "use", "scheme": "http", "host": "proxy", "port": 3128, "username": None, )"
                  R"("password": None, "password_state": None})"},
        EntryCase{"NoSchemeDefaultPort", ProxySetting::use(parsed("proxy")),
                  R"({"kind": "use", "scheme": None, "host": "proxy", "port": 80, "username": None, )"
                  R"("password": None, "password_state": None})"},
        EntryCase{"UserWithoutPassword", ProxySetting::use(parsed("socks5h://bob@s:1080")),
                  R"({"kind": "use", "scheme": "socks5h", "host": "s", "port": 1080, "username": "bob", )"
                  R"("password": None, "password_state": "Absent"})"},
        // The password is given in clear, '@' and '/' in it included.
        EntryCase{"PasswordInClear", ProxySetting::use(parsed("https://u:p%40ss%2Fw@proxy:8443")),
                  R"({"kind": "use", "scheme": "https", "host": "proxy", "port": 8443, "username": "u", )"
                  R"("password": "p@ss/w", "password_state": "Present"})"},
        EntryCase{"PasswordNotRead", not_read_password(),
                  R"({"kind": "use", "scheme": None, "host": "proxy", "port": 3128, "username": "alice", )"
                  R"("password": None, "password_state": "NotRead"})"},
        EntryCase{"Ipv6", ProxySetting::use(parsed("socks4a://[::1]:1080")),
                  R"({"kind": "use", "scheme": "socks4a", "host": "[::1]", "port": 1080, "username": None, )"
                  R"("password": None, "password_state": None})"},
        EntryCase{"Ipv6Compressed", ProxySetting::use(parsed("socks4://[2001:DB8:0:0:1:0:0:1]:1")),
                  R"({"kind": "use", "scheme": "socks4", "host": "[2001:db8::1:0:0:1]", "port": 1, )"
                  R"("username": None, "password": None, "password_state": None})"},
        EntryCase{"Ipv4Mapped", ProxySetting::use(parsed("socks5://[::ffff:127.0.0.1]:9")),
                  R"({"kind": "use", "scheme": "socks5", "host": "[::ffff:127.0.0.1]", "port": 9, )"
                  R"("username": None, "password": None, "password_state": None})"},
        EntryCase{"Ipv4", ProxySetting::use(parsed("10.0.0.1:3128")),
                  R"({"kind": "use", "scheme": None, "host": "10.0.0.1", "port": 3128, "username": None, )"
                  R"("password": None, "password_state": None})"},
        EntryCase{"Unusable", ProxySetting::unusable(env_rejected("http_proxy", "bad value ::", ProxyKind::Http)),
                  R"({"kind": "unusable", "rejected": "InvalidProxyEndpoint from EnvironmentVariable(\"http_proxy\"): )"
                  R"(bad value ::"})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ModeValue, ManualListsKindsInTheirOrderAndBothRejectedLists) {
  BypassRules bypass = BypassRules::for_dialect(BypassDialect::Env);
  bypass.add_entry(".corp.lan", BypassDialect::Env);
  bypass.add_entry("10.0.0.0/8", BypassDialect::Env);
  bypass.add_entry("[::1", BypassDialect::Env);
  ProxyMode mode = ProxyMode::manual({{ProxyKind::All, ProxySetting::use(parsed("all:1"))},
                                      {ProxyKind::Http, ProxySetting::disabled()},
                                      {ProxyKind::Socks, ProxySetting::use(parsed("socks5://s:2"))}},
                                     std::move(bypass));
  mode = ProxyMode::with_rejected(std::move(mode), {env_rejected("https_proxy", "ftp://x", ProxyKind::Https)});
  ASSERT_EQ(mode.as_manual()->bypass.rejected.size(), 1u);
  const std::string bypass_rejected_text = rejected_text(mode.as_manual()->bypass.rejected[0]);

  EXPECT_EQ(render(mode_to_value(mode)),
            R"({"kind": "manual", "proxies": {"http": {"kind": "disabled"}, )"
            R"("https": {"kind": "unusable", "rejected": "InvalidProxyEndpoint from EnvironmentVariable(\"https_proxy\"): ftp://x"}, )"
            R"("socks": {"kind": "use", "scheme": "socks5", "host": "s", "port": 2, "username": None, "password": None, "password_state": None}, )"
            R"("all": {"kind": "use", "scheme": None, "host": "all", "port": 1, "username": None, "password": None, "password_state": None}}, )"
            R"("bypass": {"patterns": [".corp.lan", "10.0.0.0/8"], "implicit": "Broad", "exclude_simple_hostnames": False, )"
            R"("reversed_exceptions": False, "require_explicit_port": False, "ipv4_mapped_as_ipv4": True, )"
            R"("strip_trailing_dot": True, "rejected": [")" +
                bypass_rejected_text +
                R"("]}, )"
                R"("rejected": ["InvalidProxyEndpoint from EnvironmentVariable(\"https_proxy\"): ftp://x"]})");
  EXPECT_EQ(bypass_rejected_text.rfind("InvalidBypassPattern from BypassList: ", 0), 0u) << bypass_rejected_text;
}

TEST(ModeValue, ManualWithNoKindsHasAnEmptyProxiesMap) {
  ProxyMode mode = ProxyMode::manual({}, BypassRules::for_dialect(BypassDialect::GSettings));
  EXPECT_EQ(render(mode_to_value(mode)),
            std::string(R"({"kind": "manual", "proxies": {}, )") + kGSettingsBypass + R"(, "rejected": []})");
}

TEST(ModeValue, OtherModes) {
  auto url = Url::parse("http://user:secret@wpad.corp:8080/proxy.pac");
  ASSERT_TRUE(url.has_value());
  const RejectedValue r{DiagnosticKind::UnsupportedMapping, Origin::kioslaverc("Proxy Config Script"), "$HOME/x.pac",
                        std::nullopt};
  // The PAC URL keeps its credentials: to_dict() is the one place that gives them back.
  EXPECT_EQ(render(mode_to_value(ProxyMode::pac(*url, {r}))),
            R"({"kind": "pac", "url": "http://user:secret@wpad.corp:8080/proxy.pac", )"
            R"("rejected": ["UnsupportedMapping from Kioslaverc(\"Proxy Config Script\"): $HOME/x.pac"]})");
  EXPECT_EQ(render(mode_to_value(ProxyMode::pac_inline("function FindProxyForURL(u, h) { return \"DIRECT\"; }"))),
            R"({"kind": "pac-inline", "script": "function FindProxyForURL(u, h) { return \"DIRECT\"; }", )"
            R"("rejected": []})");
  EXPECT_EQ(render(mode_to_value(ProxyMode::wpad_auto_detect())), R"({"kind": "wpad"})");
  EXPECT_EQ(render(mode_to_value(ProxyMode::direct())), R"({"kind": "direct"})");
}

TEST(SnapshotValue, SourcesFallbacksAndTheUnionOfRejectedValues) {
  const RejectedValue http = env_rejected("http_proxy", "h ::", ProxyKind::Http);
  const RejectedValue bad_bypass = bypass_rejected("[::1");
  BypassRules bypass = BypassRules::for_dialect(BypassDialect::Env);
  bypass.rejected.push_back(bad_bypass);
  ProxyMode env_mode =
      ProxyMode::with_rejected(ProxyMode::manual({{ProxyKind::Https, ProxySetting::use(parsed("p:1"))}}, bypass), {http});
  // The effective mode is the first source's: its values show once in the top-level list.
  const RejectedValue gsettings{DiagnosticKind::InvalidProxyEndpoint, Origin::gsettings("http.host"), "a b",
                                ProxyKind::Http};
  ProxyMode g_mode = ProxyMode::with_rejected(ProxyMode::manual({}, BypassRules::for_dialect(BypassDialect::GSettings)),
                                              {gsettings, http});
  ProxyConfig c = config_of(env_mode, {{Source::Env, env_mode}, {Source::GSettings, g_mode}}, {Source::Kioslaverc});

  const std::vector<std::string> expected_rejected = {
      R"(InvalidProxyEndpoint from EnvironmentVariable("http_proxy"): h ::)",
      "InvalidBypassPattern from BypassList: [::1",
      R"(InvalidProxyEndpoint from GSettings("http.host"): a b)",
  };
  EXPECT_EQ(collect_rejected(c), expected_rejected);

  const PlainValue v = snapshot_to_value(c, true);
  const auto& top = std::get<PlainValue::Map>(v.value);
  std::vector<std::string> keys;
  for (const PlainEntry& e : top) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "sources", "fallbacks", "rejected", "os_readable"}));
  EXPECT_EQ(top[0].value, mode_to_value(env_mode));
  EXPECT_EQ(render(top[1].value), "[{\"source\": \"Env\", \"mode\": " + render(mode_to_value(env_mode)) +
                                      "}, {\"source\": \"GSettings\", \"mode\": " + render(mode_to_value(g_mode)) +
                                      "}]");
  EXPECT_EQ(render(top[2].value), R"(["Kioslaverc"])");
  EXPECT_EQ(render(top[3].value),
            R"(["InvalidProxyEndpoint from EnvironmentVariable(\"http_proxy\"): h ::", )"
            R"("InvalidBypassPattern from BypassList: [::1", )"
            R"("InvalidProxyEndpoint from GSettings(\"http.host\"): a b"])");
}

TEST(CollectRejected, EffectiveModeComesFirstAndEqualityTakesEveryField) {
  const RejectedValue a = env_rejected("http_proxy", "x y", ProxyKind::Http);
  RejectedValue other_scheme = a;
  other_scheme.scheme = ProxyKind::Https;
  RejectedValue other_name = a;
  other_name.source = Origin::environment_variable("https_proxy");
  RejectedValue other_origin = a;
  other_origin.source = Origin::kioslaverc("http_proxy");
  const ProxyMode effective = ProxyMode::pac_inline("s", {other_origin});
  const ProxyMode first = ProxyMode::pac_inline("s", {a, other_scheme, a});
  const ProxyMode second = ProxyMode::pac_inline("s", {other_name, other_origin});
  ProxyConfig c = config_of(effective, {{Source::Portal, first}, {Source::Kioslaverc, second}});
  // The text does not show the scheme, so two values that differ only there give the same
  // text twice; each is kept once as a value.
  EXPECT_EQ(collect_rejected(c), (std::vector<std::string>{
                                     R"(InvalidProxyEndpoint from Kioslaverc("http_proxy"): x y)",
                                     R"(InvalidProxyEndpoint from EnvironmentVariable("http_proxy"): x y)",
                                     R"(InvalidProxyEndpoint from EnvironmentVariable("http_proxy"): x y)",
                                     R"(InvalidProxyEndpoint from EnvironmentVariable("https_proxy"): x y)",
                                 }));
}

TEST(CollectRejected, DirectAndWpadCarryNone) {
  ProxyConfig c = config_of(ProxyMode::wpad_auto_detect(),
                            {{Source::GSettings, ProxyMode::wpad_auto_detect()}, {Source::Env, ProxyMode::direct()}});
  EXPECT_TRUE(collect_rejected(c).empty());
}

TEST(RejectedText, ShowsKindOriginAndStoredTextOnly) {
  struct Case {
    RejectedValue value;
    std::string expected;
  };
  const Case cases[] = {
      {bypass_rejected("a b"), "InvalidBypassPattern from BypassList: a b"},
      {RejectedValue{DiagnosticKind::UnsupportedMapping, Origin::kioslaverc("httpProxy"), "$HTTP_PROXY",
                     ProxyKind::Http},
       R"(UnsupportedMapping from Kioslaverc("httpProxy"): $HTTP_PROXY)"},
      // The origin's name is escaped as the quoted rendering does it; the value is as stored.
      {RejectedValue{DiagnosticKind::InvalidProxyEndpoint, Origin::gsettings("a\"b\n"), "v\"w", std::nullopt},
       R"(InvalidProxyEndpoint from GSettings("a\"b\n"): v"w)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rejected_text(c.value), c.expected);
}

}  // namespace
}  // namespace corvane::py
