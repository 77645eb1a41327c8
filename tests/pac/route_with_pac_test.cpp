#include "pac/route_with_pac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "pac/route.h"
#include "route_printers.h"

namespace corvane {

namespace pac {
namespace {

using Result = std::expected<std::vector<RouteStep>, Error>;

const std::vector<RouteStep> kDirect = {RouteStep::direct()};

Url url(std::string_view text) { return Url::parse(text).value(); }

ProxyEndpoint endpoint(std::string host, std::uint16_t port) {
  return ProxyEndpoint{ProxyScheme::Http, Host{std::move(host)}, port, std::nullopt};
}

std::string proxy_script(std::string_view name) {
  return "function FindProxyForURL(url, host) { return 'PROXY " + std::string(name) + ":3128'; }";
}

std::vector<RouteStep> via(std::string_view name) {
  return {RouteStep::via(RouteStep::Kind::Http, endpoint(std::string(name), 3128))};
}

// The URL and the host as the script sees them, "url|host".
std::string seen_by_script(std::string_view request_url) {
  const std::string script = "function FindProxyForURL(url, host) { throw url + '|' + host; }";
  const Result got = route_mode_with_pac(ProxyMode::pac_inline(script), url(request_url), std::nullopt, PacPolicy{});
  if (got) return "<succeeded>";
  const auto* e = got.error().get<errors::PacEvaluation>();
  if (e == nullptr) return "<" + debug_string(got.error()) + ">";
  constexpr std::string_view kPrefix = "FindProxyForURL failed: ";
  return e->reason.starts_with(kPrefix) ? e->reason.substr(kPrefix.size()) : e->reason;
}

TEST(RouteModeWithPac, ChoosesTheScript) {
  const std::string failing = "function FindProxyForURL() { throw 'must not run'; }";
  const Url pac_url = url("http://user:secret@wpad.example/proxy.pac");
  const Url request = url("http://www.example.com/x");
  struct Case {
    std::string name;
    ProxyMode mode;
    std::optional<std::string> script;
    Result want;
  };
  ProxyMode manual = ProxyMode::manual({{ProxyKind::Http, ProxySetting::use(endpoint("manual.example", 3128))}},
                                       parse_no_proxy_for(""));
  const std::vector<Case> cases = {
      {"direct ignores the script", ProxyMode::direct(), failing, kDirect},
      {"manual ignores the script", manual, failing, route_mode(manual, request)},
      {"inline, stored script", ProxyMode::pac_inline(proxy_script("stored")), std::nullopt, via("stored")},
      {"inline, the caller's script wins", ProxyMode::pac_inline(proxy_script("stored")), proxy_script("callers"),
       via("callers")},
      {"pac URL with the caller's script", ProxyMode::pac(pac_url), proxy_script("fetched"), via("fetched")},
      {"pac URL without a script", ProxyMode::pac(pac_url), std::nullopt,
       std::unexpected(errors::PacFetchRequired{pac_url})},
      {"wpad with the caller's script", ProxyMode::wpad_auto_detect(), proxy_script("found"), via("found")},
      {"wpad without a script", ProxyMode::wpad_auto_detect(), std::nullopt,
       std::unexpected(errors::PacNotSupported{"wpad"})},
      {"errors pass through", ProxyMode::pac_inline(failing), std::nullopt,
       std::unexpected(errors::PacEvaluation{"FindProxyForURL failed: must not run"})},
  };
  ASSERT_EQ(route_mode(manual, request), via("manual.example"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> script =
        c.script ? std::optional<std::string_view>(*c.script) : std::nullopt;
    EXPECT_EQ(route_mode_with_pac(c.mode, request, script, PacPolicy{}), c.want);
  }
}

TEST(RouteModeWithPac, UrlsWithoutAHostGoDirect) {
  const std::string failing = "function FindProxyForURL() { throw 'must not run'; }";
  const ProxyMode modes[] = {ProxyMode::pac_inline(failing), ProxyMode::pac(url("http://wpad.example/p.pac")),
                             ProxyMode::wpad_auto_detect()};
  for (const ProxyMode& mode : modes) {
    for (std::string_view text : {"foo:/path", "mailto:someone@example.com", "foo:///path"}) {
      SCOPED_TRACE(text);
      EXPECT_EQ(route_mode_with_pac(mode, url(text), failing, PacPolicy{}), kDirect);
      EXPECT_EQ(route_mode_with_pac(mode, url(text), std::nullopt, PacPolicy{}), kDirect);
    }
  }
}

TEST(RouteModeWithPac, TheScriptSeesTheSanitisedUrlAndTheHost) {
  struct Case {
    std::string_view url;
    std::string_view seen;
  };
  const Case cases[] = {
      {"https://user:secret@WWW.Example.com:8443/private/path?token=1#frag", "https://www.example.com:8443/|www.example.com"},
      {"http://user:secret@www.example.com/path?q=1#frag", "http://www.example.com/path?q=1|www.example.com"},
      {"wss://h.example/socket?x=1", "wss://h.example/|h.example"},
      {"ws://h.example/socket?x=1#f", "ws://h.example/socket?x=1|h.example"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x|[::1]"},
      {"http://10.0.0.1/", "http://10.0.0.1/|10.0.0.1"},
      {"http://bücher.example/", "http://xn--bcher-kva.example/|xn--bcher-kva.example"},
      {"ftp://user@files.example/pub", "ftp://files.example/pub|files.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(seen_by_script(c.url), c.seen);
  }
}

TEST(EvaluatePac, WithoutATimeoutRunsOnTheCallingThread) {
  PacPolicy policy;
  policy.timeout = std::nullopt;
  const std::string script =
      "function FindProxyForURL(url, host) { return host === 'a.example' ? 'PROXY p:1' : 'DIRECT'; }";
  EXPECT_EQ(evaluate_pac(script, url("http://a.example/"), "a.example", policy),
            (std::vector{RouteStep::via(RouteStep::Kind::Http, endpoint("p", 1))}));
}

TEST(EvaluatePac, SanitisesTheUrlItIsGiven) {
  const std::string script = "function FindProxyForURL(url, host) { throw url; }";
  const Result got = evaluate_pac(script, url("https://u:p@a.example/secret?q#f"), "a.example", PacPolicy{});
  EXPECT_EQ(got, Result(std::unexpected(errors::PacEvaluation{"FindProxyForURL failed: https://a.example/"})));
}

TEST(EvaluatePac, ZeroTimeout) {
  PacPolicy policy;
  policy.timeout = std::chrono::nanoseconds::zero();
  EXPECT_EQ(evaluate_pac("function FindProxyForURL() { return 'DIRECT'; }", url("http://a.example/"), "a.example",
                         policy),
            Result(std::unexpected(errors::PacTimeout{std::chrono::nanoseconds::zero()})));
}

}  // namespace
}  // namespace pac
}  // namespace corvane
