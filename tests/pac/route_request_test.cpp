#include "pac/route_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "route_printers.h"

namespace corvane {

namespace {

constexpr std::string_view kStoredScript = "function FindProxyForURL(u, h) { return 'PROXY stored.example:1'; }";
constexpr std::string_view kCallerScript = "function FindProxyForURL(u, h) { return 'PROXY caller.example:2'; }";
constexpr std::string_view kPacUrl = "http://user:pa%40ss@wpad.example:8080/proxy.pac";

const PacEngine kEngines[] = {PacEngine::None, PacEngine::Native, PacEngine::Quickjs, PacEngine::Auto};

ProxyMode pac_mode() { return ProxyMode::pac(Url::parse(kPacUrl).value()); }
ProxyMode inline_mode() { return ProxyMode::pac_inline(std::string(kStoredScript)); }
ProxyMode wpad_mode() { return ProxyMode::wpad_auto_detect(); }

RouteOptions options(PacEngine engine, std::optional<std::string_view> script = std::nullopt) {
  RouteOptions o;
  o.engine = engine;
  if (script) o.script = std::string(*script);
  return o;
}

std::string describe(const std::expected<RouteResult, RouteFailure>& r) {
  if (r) return std::string("an answer with engine ") + std::string(to_string(r->engine));
  if (const auto* e = std::get_if<Error>(&r.error())) return debug_string(*e);
  if (std::holds_alternative<pac::WaitAbandoned>(r.error())) return "a wait given up";
  return std::string(to_string(std::get<UrlError>(r.error())));
}

const RouteResult kDirect{std::vector<RouteStep>{RouteStep::direct()}, PacEngine::None};

TEST(RouteRequest, EngineNames) {
  EXPECT_EQ(to_string(PacEngine::None), "none");
  EXPECT_EQ(to_string(PacEngine::Native), "native");
  EXPECT_EQ(to_string(PacEngine::Quickjs), "quickjs");
  EXPECT_EQ(to_string(PacEngine::Auto), "auto");
}

// The PAC modes without a caller's script: pending answers, except an inline script when an
// engine that runs scripts is chosen.
TEST(RouteRequest, PendingAnswersWithoutACallersScript) {
  for (PacEngine engine : kEngines) {
    SCOPED_TRACE(to_string(engine));
    const auto pac = route_request(pac_mode(), "https://a.example/x", options(engine));
    ASSERT_TRUE(pac.has_value()) << describe(pac);
    // The URL in its serialised form, credentials included.
    EXPECT_EQ(*pac, (RouteResult{RouteResult::Pac{std::string(kPacUrl)}, PacEngine::None}));

    const auto wpad = route_request(wpad_mode(), "https://a.example/x", options(engine));
    ASSERT_TRUE(wpad.has_value()) << describe(wpad);
    EXPECT_EQ(*wpad, (RouteResult{RouteResult::Wpad{}, PacEngine::None}));

    if (engine == PacEngine::None || engine == PacEngine::Native) {
      const auto stored = route_request(inline_mode(), "https://a.example/x", options(engine));
      ASSERT_TRUE(stored.has_value()) << describe(stored);
      EXPECT_EQ(*stored, (RouteResult{RouteResult::PacInline{std::string(kStoredScript)}, PacEngine::None}));
    }
  }
}

// The proxy-URL forms of an answer's steps, or a description of what came back instead.
std::vector<std::string> step_urls(const std::expected<RouteResult, RouteFailure>& r) {
  if (!r) return {describe(r)};
  const auto* steps = std::get_if<std::vector<RouteStep>>(&r->value);
  if (steps == nullptr) return {"a pending answer"};
  std::vector<std::string> out;
  for (const RouteStep& s : *steps) {
    const auto u = RouteStep::to_url(s);
    out.push_back(u ? std::string(u->href()) : "direct");
  }
  return out;
}

const std::vector<std::string> kByStored = {"http://stored.example:1/"};
const std::vector<std::string> kByCaller = {"http://caller.example:2/"};

TEST(RouteRequest, EnginesThatRunScriptsEvaluate) {
  for (PacEngine engine : {PacEngine::Quickjs, PacEngine::Auto}) {
    SCOPED_TRACE(to_string(engine));
    // No caller's script: only the inline mode has one at hand.
    const auto stored = route_request(inline_mode(), "http://a.example/", options(engine));
    EXPECT_EQ(step_urls(stored), kByStored);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->engine, PacEngine::Quickjs);
    // A caller's script runs under every PAC mode, in place of a stored one.
    for (const ProxyMode& mode : {pac_mode(), inline_mode(), wpad_mode()}) {
      SCOPED_TRACE(debug_string(mode));
      const auto got = route_request(mode, "http://a.example/", options(engine, kCallerScript));
      EXPECT_EQ(step_urls(got), kByCaller);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->engine, PacEngine::Quickjs);
    }
  }
}

TEST(RouteRequest, EvaluationFailuresComeBackAsTheirErrors) {
  const std::string throwing = "function FindProxyForURL(u, h) { throw 'no'; }";
  const auto thrown = route_request(pac_mode(), "http://a.example/", options(PacEngine::Auto, throwing));
  ASSERT_FALSE(thrown.has_value());
  ASSERT_TRUE(std::holds_alternative<Error>(thrown.error())) << describe(thrown);
  EXPECT_EQ(std::get<Error>(thrown.error()).code(), "ERR_PAC_EVALUATION");

  RouteOptions slow = options(PacEngine::Quickjs, "function FindProxyForURL(u, h) { for (;;) {} }");
  slow.policy.timeout = std::chrono::milliseconds(50);
  const auto timed_out = route_request(wpad_mode(), "http://a.example/", slow);
  ASSERT_FALSE(timed_out.has_value());
  ASSERT_TRUE(std::holds_alternative<Error>(timed_out.error())) << describe(timed_out);
  EXPECT_EQ(std::get<Error>(timed_out.error()), Error(errors::PacTimeout{std::chrono::milliseconds(50)}));
}

TEST(RouteRequest, NativeEngineCannotRunACallersScript) {
  for (const ProxyMode& mode : {pac_mode(), inline_mode(), wpad_mode()}) {
    SCOPED_TRACE(debug_string(mode));
    const auto got = route_request(mode, "http://a.example/", options(PacEngine::Native, kCallerScript));
    ASSERT_FALSE(got.has_value());
    ASSERT_TRUE(std::holds_alternative<Error>(got.error())) << describe(got);
    EXPECT_EQ(std::get<Error>(got.error()), Error(errors::PacEngineUnavailable{}));
    EXPECT_EQ(std::get<Error>(got.error()).code(), "ERR_PAC_ENGINE_UNAVAILABLE");
  }
}

TEST(RouteRequest, UrlsWithoutAHostGoDirectUnderEveryPacChoice) {
  const std::string_view hostless[] = {"mailto:a@b.example", "data:text/plain,x", "file:///etc/hosts", "foo:///x",
                                       "about:blank"};
  for (const ProxyMode& mode : {pac_mode(), inline_mode(), wpad_mode()}) {
    for (PacEngine engine : kEngines) {
      for (std::optional<std::string_view> script : {std::optional<std::string_view>{}, std::optional{kCallerScript}}) {
        for (std::string_view url : hostless) {
          SCOPED_TRACE(std::string(url) + " " + debug_string(mode) + " " + std::string(to_string(engine)) +
                       (script ? " with a script" : ""));
          RouteOptions o = options(engine, script);
          o.wpad = true;  // plays no part here
          const auto got = route_request(mode, url, o);
          ASSERT_TRUE(got.has_value()) << describe(got);
          EXPECT_EQ(*got, kDirect);
        }
      }
    }
  }
}

TEST(RouteRequest, DirectAndManualModesIgnoreTheEngineChoice) {
  const ProxyEndpoint proxy{ProxyScheme::Socks5h, Host{std::string("socks.example")}, 1080, std::nullopt};
  const ProxyMode manual{
      ProxyMode::Manual{{{ProxyKind::All, ProxySetting::use(proxy)}}, parse_no_proxy_for(".corp.lan"), {}}};
  const RouteResult via{std::vector<RouteStep>{RouteStep::via(RouteStep::Kind::Socks5, proxy)}, PacEngine::None};
  for (PacEngine engine : kEngines) {
    for (std::optional<std::string_view> script : {std::optional<std::string_view>{}, std::optional{kCallerScript}}) {
      SCOPED_TRACE(std::string(to_string(engine)) + (script ? " with a script" : ""));
      const RouteOptions o = options(engine, script);
      EXPECT_EQ(route_request(ProxyMode::direct(), "http://a.example/", o), kDirect);
      EXPECT_EQ(route_request(manual, "http://a.example/", o), via);
      EXPECT_EQ(route_request(manual, "https://b.corp.lan/", o), kDirect);
      EXPECT_EQ(route_request(manual, "mailto:a@b.example", o), kDirect);
    }
  }
}

TEST(RouteRequest, UnusableManualSettingFails) {
  const RejectedValue rejected{DiagnosticKind::InvalidProxyEndpoint, Origin::environment_variable("https_proxy"),
                               "bad:value", ProxyKind::Https};
  const ProxyMode mode{ProxyMode::Manual{{{ProxyKind::Https, ProxySetting::unusable(rejected)}}, {}, {}}};
  const auto got = route_request(mode, "https://a.example/", options(PacEngine::None));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(std::get<Error>(got.error()), Error(errors::ProxyEntryUnusable{ProxyKind::Https, rejected}));
}

// The URL is parsed before anything else, under every mode: its failure kind is the answer.
TEST(RouteRequest, UnparsableUrlsFailWithTheParsersKind) {
  const std::pair<std::string_view, UrlError> cases[] = {
      {"a.example/path", UrlError::RelativeUrlWithoutBase},
      {"", UrlError::RelativeUrlWithoutBase},
      {"http://", UrlError::EmptyHost},
      {"http://a.example:99999/", UrlError::InvalidPort},
      {"http://1.2.3.256/", UrlError::InvalidIpv4Address},
      {"http://[::1/", UrlError::InvalidIpv6Address},
      {"foo://a<b/", UrlError::InvalidDomainCharacter},
      {"http://a<b/", UrlError::IdnaError},
  };
  for (const ProxyMode& mode : {ProxyMode::direct(), pac_mode(), inline_mode(), wpad_mode()}) {
    for (const auto& [text, kind] : cases) {
      SCOPED_TRACE(std::string(text) + " " + debug_string(mode));
      const auto got = route_request(mode, text, options(PacEngine::Native, kCallerScript));
      ASSERT_FALSE(got.has_value());
      ASSERT_TRUE(std::holds_alternative<UrlError>(got.error())) << describe(got);
      EXPECT_EQ(std::get<UrlError>(got.error()), kind);
    }
  }
}

}  // namespace
}  // namespace corvane
