#include "route_step.h"

#include <gtest/gtest.h>

#include "util/ip.h"

namespace corvane {
namespace {

using Kind = RouteStep::Kind;

ProxyEndpoint ep(std::optional<ProxyScheme> hint, Host host, std::uint16_t port,
                 std::optional<ProxyAuth> auth = std::nullopt) {
  return ProxyEndpoint{hint, std::move(host), port, std::move(auth)};
}

Host v4(std::uint32_t bits) { return Host{Ipv4Addr{bits}}; }
Host domain(std::string d) { return Host{std::move(d)}; }

TEST(RouteStep, EqualityIsVariantThenEndpoint) {
  const ProxyEndpoint a = ep(std::nullopt, domain("a"), 80);
  const ProxyEndpoint b = ep(std::nullopt, domain("b"), 80);
  EXPECT_EQ(RouteStep::direct(), RouteStep::direct());
  EXPECT_EQ(RouteStep::via(Kind::Http, a), RouteStep::via(Kind::Http, a));
  EXPECT_NE(RouteStep::via(Kind::Http, a), RouteStep::via(Kind::Https, a));
  EXPECT_NE(RouteStep::via(Kind::Http, a), RouteStep::via(Kind::Http, b));
  EXPECT_NE(RouteStep::via(Kind::Http, a), RouteStep::direct());
  // A direct step carries no endpoint worth comparing.
  EXPECT_EQ((RouteStep{Kind::Direct, a}), RouteStep::direct());
}

TEST(RouteStep, DebugRendering) {
  EXPECT_EQ(debug_string(RouteStep::direct()), "Direct");
  const ProxyEndpoint e = ep(ProxyScheme::Socks5h, v4(0x0a000001), 1080, ProxyAuth::create("u", "pw"));
  const std::string inner =
      R"(ProxyEndpoint { scheme_hint: Some(Socks5h), host: Ipv4(10.0.0.1), port: 1080, auth: Some(ProxyAuth { username: "u", password: Some("***") }) })";
  EXPECT_EQ(debug_string(RouteStep::via(Kind::Http, e)), "Http(" + inner + ")");
  EXPECT_EQ(debug_string(RouteStep::via(Kind::Https, e)), "Https(" + inner + ")");
  EXPECT_EQ(debug_string(RouteStep::via(Kind::Socks4, e)), "Socks4(" + inner + ")");
  EXPECT_EQ(debug_string(RouteStep::via(Kind::Socks5, e)), "Socks5(" + inner + ")");
}

TEST(RouteStep, ToUrl) {
  Ipv6Addr loopback6;
  loopback6.bytes[15] = 1;
  struct Case {
    RouteStep step;
    std::optional<std::string_view> href;
  } cases[] = {
      {RouteStep::direct(), std::nullopt},
      {RouteStep::via(Kind::Socks5, ep(ProxyScheme::Socks5h, v4(0x0a000001), 1080)), "socks5h://10.0.0.1:1080"},
      {RouteStep::via(Kind::Socks5, ep(ProxyScheme::Socks5, v4(0x0a000001), 1080)), "socks5://10.0.0.1:1080"},
      {RouteStep::via(Kind::Socks5, ep(std::nullopt, v4(0x0a000001), 1080)), "socks5://10.0.0.1:1080"},
      {RouteStep::via(Kind::Socks4, ep(ProxyScheme::Socks4a, domain("proxy"), 1080)), "socks4a://proxy:1080"},
      {RouteStep::via(Kind::Socks4, ep(ProxyScheme::Socks5h, domain("proxy"), 1080)), "socks4://proxy:1080"},
      {RouteStep::via(Kind::Http, ep(std::nullopt, v4(0x0a000001), 80)), "http://10.0.0.1/"},
      {RouteStep::via(Kind::Http, ep(ProxyScheme::Https, domain("proxy"), 443)), "http://proxy:443/"},
      {RouteStep::via(Kind::Https, ep(std::nullopt, domain("proxy"), 443)), "https://proxy/"},
      {RouteStep::via(Kind::Https, ep(std::nullopt, domain("proxy"), 8443)), "https://proxy:8443/"},
      {RouteStep::via(Kind::Http, ep(std::nullopt, Host{loopback6}, 3128)), "http://[::1]:3128/"},
      {RouteStep::via(Kind::Http, ep(std::nullopt, domain("proxy"), 3128, ProxyAuth::create("us%er", "p@ss"))),
       "http://us%25er:p%40ss@proxy:3128/"},
      {RouteStep::via(Kind::Http, ep(std::nullopt, domain("proxy"), 3128, ProxyAuth::create("a b", "c:d/%41"))),
       "http://a%20b:c%3Ad%2F%2541@proxy:3128/"},
      {RouteStep::via(Kind::Http, ep(std::nullopt, domain("proxy"), 3128, ProxyAuth::create("user", std::nullopt))),
       "http://user@proxy:3128/"},
      {RouteStep::via(Kind::Socks5, ep(std::nullopt, domain("proxy"), 1080,
                                       ProxyAuth{"user", Password{PasswordState::NotRead, "hidden"}})),
       "socks5://user@proxy:1080"},
      // Hosts with no URL form.
      {RouteStep::via(Kind::Http, ep(std::nullopt, domain(""), 80)), std::nullopt},
      {RouteStep::via(Kind::Http, ep(std::nullopt, domain("bad host"), 80)), std::nullopt},
      {RouteStep::via(Kind::Http, ep(std::nullopt, domain("a/b"), 80)), std::nullopt},
      {RouteStep{Kind::Http, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Url> url = RouteStep::to_url(c.step);
    ASSERT_EQ(url.has_value(), c.href.has_value()) << debug_string(c.step);
    if (url) {
      EXPECT_EQ(url->href(), *c.href);
    }
  }
}

TEST(RouteStep, ToUrlKeepsCredentialsReadable) {
  const RouteStep step =
      RouteStep::via(Kind::Https, ep(std::nullopt, domain("proxy"), 8443, ProxyAuth::create("al%ice", "p@ss%")));
  const std::optional<Url> url = RouteStep::to_url(step);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username(), "al%25ice");
  EXPECT_EQ(url->password(), "p%40ss%25");
  EXPECT_EQ(url->host_text(), "proxy");
  EXPECT_EQ(url->port(), 8443);
}

}  // namespace
}  // namespace corvane
