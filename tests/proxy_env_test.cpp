#include "proxy_env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "util/redact.h"
#include "util/unicode.h"

namespace corvane {
namespace {

using Pairs = std::vector<EnvVar>;

ProxyEndpoint endpoint(std::optional<ProxyScheme> hint, std::string host, std::uint16_t port) {
  return ProxyEndpoint{hint, Host{std::move(host)}, port, std::nullopt};
}

RejectedValue env_rejected(std::string variable, std::string redacted, ProxyKind kind) {
  return RejectedValue{DiagnosticKind::InvalidProxyEndpoint, Origin::environment_variable(std::move(variable)),
                       std::move(redacted), kind};
}

EnvConfig read_ok(const Pairs& pairs) {
  auto env = read_proxy_env(pairs);
  EXPECT_TRUE(env.has_value()) << (env ? "" : env.error().to_string());
  return env ? std::move(*env) : EnvConfig{};
}

TEST(IsHttpProxyName, ExactlyTenBytesInAnyAsciiCase) {
  const std::pair<const char*, bool> cases[] = {
      {"http_proxy", true},   {"HTTP_PROXY", true},   {"Http_Proxy", true}, {"hTTP_pROXY", true},
      {"https_proxy", false}, {"http_proxy ", false}, {"http-proxy", false}, {"http_prox", false},
      {"", false},            {"ftp_proxy", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_http_proxy_name(name), expected) << name;
}

TEST(EnvProxyVar, LowerCaseFirstThenUpperCase) {
  const Pairs pairs = {{"HTTP_PROXY", "upper"}, {"http_proxy", ""}, {"FTP_PROXY", "ftp-upper"},
                       {"All_Proxy", "mixed"}, {"NO_PROXY", ".lan"}};
  const EnvMap map(pairs);
  EXPECT_EQ(env_proxy_var(map, "http_proxy"), std::optional<std::string_view>(""));
  EXPECT_EQ(env_proxy_var(map, "ftp_proxy"), std::optional<std::string_view>("ftp-upper"));
  EXPECT_EQ(env_proxy_var(map, "no_proxy"), std::optional<std::string_view>(".lan"));
  EXPECT_EQ(env_proxy_var(map, "all_proxy"), std::nullopt);  // mixed case is neither form
  EXPECT_EQ(env_proxy_var(map, "https_proxy"), std::nullopt);

  const Pairs none;
  EXPECT_EQ(env_proxy_var(EnvMap(none), "http_proxy"), std::nullopt);
}

TEST(EnvMap, FirstPairOfANameWinsAndNamesAreCaseSensitive) {
  const Pairs pairs = {{"A", "first"}, {"a", "lower"}, {"A", "second"}, {"B", ""}};
  const EnvMap map(pairs);
  EXPECT_EQ(map.get("A"), std::optional<std::string_view>("first"));
  EXPECT_EQ(map.get("a"), std::optional<std::string_view>("lower"));
  EXPECT_EQ(map.get("B"), std::optional<std::string_view>(""));
  EXPECT_EQ(map.get("C"), std::nullopt);
}

TEST(ReadProxyEnv, NoVariablesGiveAnEmptyLayerWithEnvDefaults) {
  const WallTime before = WallTime::now();
  const EnvConfig env = read_ok({{"PATH", "/usr/bin"}, {"HOME", "/root"}});
  EXPECT_TRUE(env.per_scheme.empty());
  EXPECT_TRUE(env.rejected.empty());
  EXPECT_EQ(env.bypass, BypassRules::for_dialect(BypassDialect::Env));
  EXPECT_TRUE(env.bypass.patterns.empty());
  EXPECT_FALSE(env.bypass.exclude_simple_hostnames);
  EXPECT_FALSE(env.bypass.reversed_exceptions);
  EXPECT_FALSE(env.bypass.require_explicit_port);
  EXPECT_EQ(env.bypass.implicit, ImplicitBypass::Broad);
  EXPECT_TRUE(env.bypass.ipv4_mapped_as_ipv4);
  EXPECT_TRUE(env.bypass.strip_trailing_dot);
  EXPECT_LE(before, env.captured_at);
  EXPECT_LE(env.captured_at, WallTime::now());

  // An empty no_proxy gives the same rules as none at all.
  EXPECT_EQ(read_ok({{"no_proxy", ""}}).bypass, env.bypass);
  EXPECT_EQ(read_ok({}).bypass, env.bypass);
}

struct ReadCase {
  const char* name;
  Pairs pairs;
  PerScheme per_scheme;
  std::vector<RejectedValue> rejected;
};

TEST(ReadProxyEnv, SettingsAndRejectedValues) {
  using K = ProxyKind;
  const auto use = [](std::optional<ProxyScheme> hint, std::string host, std::uint16_t port) {
    return ProxySetting::use(endpoint(hint, std::move(host), port));
  };
  const ProxySetting disabled = ProxySetting::disabled();
  const std::vector<ReadCase> cases = {
      {"address with port", {{"http_proxy", "http://proxy:3128"}}, {{K::Http, use(ProxyScheme::Http, "proxy", 3128)}}, {}},
      {"bare host gets port 80", {{"http_proxy", "proxy"}}, {{K::Http, use(std::nullopt, "proxy", 80)}}, {}},
      {"host is lower-cased by the parser", {{"https_proxy", "Proxy.Example:8443"}},
       {{K::Https, use(std::nullopt, "proxy.example", 8443)}}, {}},
      {"white space around the value", {{"http_proxy", " \t http://proxy:3128 \n"}},
       {{K::Http, use(ProxyScheme::Http, "proxy", 3128)}}, {}},
      {"empty value disables", {{"http_proxy", ""}}, {{K::Http, disabled}}, {}},
      {"spaces disable", {{"http_proxy", "   "}}, {{K::Http, disabled}}, {}},
      {"Unicode white space disables", {{"ftp_proxy", "\u3000\u00a0"}}, {{K::Ftp, disabled}}, {}},
      {"empty lower case hides upper case", {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", ""}},
       {{K::Http, disabled}}, {}},
      {"lower case wins over upper case", {{"HTTPS_PROXY", "upper:1"}, {"https_proxy", "lower:2"}},
       {{K::Https, use(std::nullopt, "lower", 2)}}, {}},
      {"upper case alone is read", {{"HTTP_PROXY", "http://upper:8080"}},
       {{K::Http, use(ProxyScheme::Http, "upper", 8080)}}, {}},
      {"mixed case is not read", {{"Http_Proxy", "http://mixed:8080"}, {"ALL_proxy", "x"}}, {}, {}},
      {"first definition wins", {{"http_proxy", "first:1"}, {"http_proxy", "second:2"}},
       {{K::Http, use(std::nullopt, "first", 1)}}, {}},
      {"all four kinds, never socks",
       {{"all_proxy", "socks5://s:1080"}, {"ftp_proxy", "f:21"}, {"https_proxy", "https://h"}, {"http_proxy", "p"},
        {"socks_proxy", "x:1"}, {"SOCKS_PROXY", "y:1"}},
       {{K::Http, use(std::nullopt, "p", 80)},
        {K::Https, use(ProxyScheme::Https, "h", 443)},
        {K::Ftp, use(std::nullopt, "f", 21)},
        {K::All, use(ProxyScheme::Socks5, "s", 1080)}},
       {}},
      {"unsupported scheme is rejected", {{"https_proxy", "ftp://proxy"}}, {},
       {env_rejected("https_proxy", "ftp://proxy", K::Https)}},
      {"unusable upper-case value names the lower-case variable", {{"HTTP_PROXY", "ftp://proxy"}}, {},
       {env_rejected("http_proxy", "ftp://proxy", K::Http)}},
      {"rejected text is trimmed", {{"ALL_PROXY", "  http://h:99999  "}}, {},
       {env_rejected("all_proxy", "http://h:99999", K::All)}},
      {"rejected values follow the variable order",
       {{"all_proxy", "a:99999"}, {"ftp_proxy", "ok:21"}, {"http_proxy", "h:99999"}, {"https_proxy", ""}},
       {{K::Https, disabled}, {K::Ftp, use(std::nullopt, "ok", 21)}},
       {env_rejected("http_proxy", "h:99999", K::Http), env_rejected("all_proxy", "a:99999", K::All)}},
      {"text that was not UTF-8", {{"http_proxy", "http://pro\uFFFDxy:3128"}}, {},
       {env_rejected("http_proxy", "http://pro\uFFFDxy:3128", K::Http)}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvConfig env = read_ok(c.pairs);
    EXPECT_EQ(env.per_scheme, c.per_scheme);
    EXPECT_EQ(env.rejected, c.rejected);
    EXPECT_EQ(env.per_scheme.count(K::Socks), 0u);
  }
}

TEST(ReadProxyEnv, CredentialsInUnusableValuesAreNeverStoredInClear) {
  struct Case {
    const char* value;
    const char* stored;
  };
  const Case cases[] = {
      // Masked: the password becomes *** and the rest stays readable.
      {"http://user:hunter2@proxy:99999", "http://user:***@proxy:99999"},
      {" socks9://user:hunter2@proxy ", "socks9://user:***@proxy"},
      // Withheld: a user:password fragment that masking cannot reach.
      {"user:hunter2", "<12 characters, withheld: it may hold a user:password fragment>"},
      {"http://user:hunt er2@proxy:99999", "<32 characters, withheld: it may hold a user:password fragment>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const EnvConfig env = read_ok({{"http_proxy", c.value}});
    EXPECT_TRUE(env.per_scheme.empty());
    ASSERT_EQ(env.rejected.size(), 1u);
    EXPECT_EQ(env.rejected[0].redacted_input, c.stored);
    EXPECT_EQ(env.rejected[0].redacted_input, redact(unicode::trim_white_space(c.value)));
    EXPECT_EQ(env.rejected[0].redacted_input.find("hunt"), std::string::npos);
  }
}

TEST(ReadProxyEnv, NoProxyBuildsEnvRules) {
  const EnvConfig lower = read_ok({{"NO_PROXY", "upper.lan"}, {"no_proxy", "localhost, .corp.lan ,a b"}});
  EXPECT_EQ(lower.bypass, parse_no_proxy("localhost, .corp.lan ,a b"));
  EXPECT_EQ(lower.bypass.patterns.size(), 2u);
  EXPECT_EQ(lower.bypass.rejected.size(), 1u);
  // A refused bypass entry stays in the rules; it is not a rejected proxy value.
  EXPECT_TRUE(lower.rejected.empty());

  const EnvConfig upper = read_ok({{"NO_PROXY", "*"}});
  EXPECT_EQ(upper.bypass.patterns, std::vector<BypassPattern>{BypassPattern{BypassPattern::All{}}});

  // The value is passed on untrimmed; the list parser trims each piece itself.
  EXPECT_EQ(read_ok({{"no_proxy", "  .a.lan  "}}).bypass, parse_no_proxy("  .a.lan  "));
}

struct CgiCase {
  const char* name;
  Pairs pairs;
  std::optional<std::string> refused_variable;  // none: the reading goes through
};

TEST(ReadProxyEnv, CgiGuard) {
  const std::vector<CgiCase> cases = {
      {"mixed-case name with an empty value", {{"REQUEST_METHOD", "GET"}, {"Http_Proxy", ""}}, "Http_Proxy"},
      {"upper case named before lower case", {{"REQUEST_METHOD", "GET"}, {"http_proxy", "a:1"}, {"HTTP_PROXY", "b:1"}},
       "HTTP_PROXY"},
      {"smallest name whatever the order",
       {{"hTTP_PROXY", "x"}, {"http_proxy", "x"}, {"Http_proxy", "x"}, {"REQUEST_METHOD", "POST"}}, "Http_proxy"},
      {"lower case only", {{"REQUEST_METHOD", "HEAD"}, {"http_proxy", "proxy:3128"}}, "http_proxy"},
      {"empty REQUEST_METHOD disables the guard", {{"REQUEST_METHOD", ""}, {"http_proxy", "proxy:3128"}}, std::nullopt},
      {"no REQUEST_METHOD", {{"http_proxy", "proxy:3128"}}, std::nullopt},
      {"only the http variable is guarded", {{"REQUEST_METHOD", "GET"}, {"https_proxy", "proxy:3128"}}, std::nullopt},
      {"REQUEST_METHOD name is exact", {{"request_method", "GET"}, {"http_proxy", "proxy:3128"}}, std::nullopt},
      {"first REQUEST_METHOD counts",
       {{"REQUEST_METHOD", ""}, {"REQUEST_METHOD", "GET"}, {"http_proxy", "proxy:3128"}}, std::nullopt},
      {"longer name is not the http variable", {{"REQUEST_METHOD", "GET"}, {"http_proxy_x", "a"}}, std::nullopt},
  };
  for (const CgiCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = read_proxy_env(c.pairs);
    if (!c.refused_variable) {
      EXPECT_TRUE(env.has_value());
      continue;
    }
    ASSERT_FALSE(env.has_value());
    EXPECT_EQ(env.error(), Error(errors::CgiHttpProxy{*c.refused_variable}));
    EXPECT_EQ(env.error().to_string(), "refusing to use " + *c.refused_variable + " value in CGI environment");
    EXPECT_EQ(env.error().code(), "ERR_CGI_HTTP_PROXY");
  }
}

TEST(ReadProxyEnv, CgiGuardedReadingStillReadsTheOtherVariables) {
  const EnvConfig env =
      read_ok({{"REQUEST_METHOD", "GET"}, {"https_proxy", "proxy:3128"}, {"no_proxy", ".lan"}});
  EXPECT_EQ(env.per_scheme,
            (PerScheme{{ProxyKind::Https, ProxySetting::use(endpoint(std::nullopt, "proxy", 3128))}}));
  EXPECT_EQ(env.bypass, parse_no_proxy(".lan"));
}

}  // namespace
}  // namespace corvane
