#include "proxy_setting.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ProxySetting, DebugRenderingOfEachVariant) {
  const ProxyEndpoint e{ProxyScheme::Http, Host{std::string("proxy")}, 3128, ProxyAuth::create("u", "secret")};
  EXPECT_EQ(debug_string(ProxySetting::disabled()), "Disabled");
  EXPECT_EQ(debug_string(ProxySetting::use(e)),
            R"(Use(ProxyEndpoint { scheme_hint: Some(Http), host: Domain("proxy"), port: 3128, auth: Some(ProxyAuth { username: "u", password: Some("***") }) }))");
  const RejectedValue r{DiagnosticKind::InvalidProxyEndpoint, Origin::environment_variable("http_proxy"), "proxy:",
                        ProxyKind::Http};
  EXPECT_EQ(debug_string(ProxySetting::unusable(r)),
            R"(Unusable(RejectedValue { kind: InvalidProxyEndpoint, source: EnvironmentVariable("http_proxy"), redacted_input: "proxy:", scheme: Some(Http) }))");
}

TEST(ProxySetting, EqualityFollowsVariantAndPayload) {
  const ProxyEndpoint e{std::nullopt, Host{std::string("proxy")}, 8080, std::nullopt};
  ProxyEndpoint e2 = e;
  e2.port = 8081;
  const RejectedValue r{DiagnosticKind::InvalidProxyEndpoint, Origin::gsettings("http.host"), "x", ProxyKind::Http};
  EXPECT_EQ(ProxySetting::disabled(), ProxySetting::disabled());
  EXPECT_EQ(ProxySetting::use(e), ProxySetting::use(e));
  EXPECT_NE(ProxySetting::use(e), ProxySetting::use(e2));
  EXPECT_NE(ProxySetting::use(e), ProxySetting::disabled());
  EXPECT_EQ(ProxySetting::unusable(r), ProxySetting::unusable(r));
  EXPECT_NE(ProxySetting::unusable(r), ProxySetting::disabled());
  EXPECT_TRUE(ProxySetting::disabled().is_disabled());
  EXPECT_EQ(*ProxySetting::use(e).endpoint(), e);
  EXPECT_EQ(*ProxySetting::unusable(r).rejected(), r);
}

}  // namespace
}  // namespace corvane
