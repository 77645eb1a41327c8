#include "rejected_value.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(DiagnosticKind, Names) {
  EXPECT_EQ(to_string(DiagnosticKind::InvalidProxyEndpoint), "InvalidProxyEndpoint");
  EXPECT_EQ(to_string(DiagnosticKind::InvalidBypassPattern), "InvalidBypassPattern");
  EXPECT_EQ(to_string(DiagnosticKind::UnsupportedMapping), "UnsupportedMapping");
}

TEST(Origin, DebugRendering) {
  EXPECT_EQ(debug_string(Origin::bypass_list()), "BypassList");
  EXPECT_EQ(debug_string(Origin::environment_variable("http_proxy")), R"(EnvironmentVariable("http_proxy"))");
  EXPECT_EQ(debug_string(Origin::kioslaverc("httpProxy")), R"(Kioslaverc("httpProxy"))");
  EXPECT_EQ(debug_string(Origin::gsettings("http.host")), R"(GSettings("http.host"))");
  EXPECT_EQ(debug_string(Origin::gsettings("a\"b")), R"(GSettings("a\"b"))");
}

TEST(RejectedValue, DebugRendering) {
  const RejectedValue proxy{DiagnosticKind::InvalidProxyEndpoint, Origin::kioslaverc("httpsProxy"),
                            "http://u:***@h:99999", ProxyKind::Https};
  EXPECT_EQ(debug_string(proxy),
            R"(RejectedValue { kind: InvalidProxyEndpoint, source: Kioslaverc("httpsProxy"), redacted_input: "http://u:***@h:99999", scheme: Some(Https) })");
  const RejectedValue bypass{DiagnosticKind::InvalidBypassPattern, Origin::bypass_list(), "a\nb", std::nullopt};
  EXPECT_EQ(debug_string(bypass),
            R"(RejectedValue { kind: InvalidBypassPattern, source: BypassList, redacted_input: "a\nb", scheme: None })");
}

TEST(RejectedValue, EqualityComparesAllFourFields) {
  const RejectedValue base{DiagnosticKind::InvalidProxyEndpoint, Origin::environment_variable("http_proxy"), "x",
                           ProxyKind::Http};
  RejectedValue other = base;
  EXPECT_EQ(base, other);
  other.source = Origin::environment_variable("HTTP_PROXY");  // only the origin's name differs
  EXPECT_NE(base, other);
  other = base;
  other.source = Origin::gsettings("http_proxy");  // same name, other origin
  EXPECT_NE(base, other);
  other = base;
  other.kind = DiagnosticKind::UnsupportedMapping;
  EXPECT_NE(base, other);
  other = base;
  other.redacted_input = "y";
  EXPECT_NE(base, other);
  other = base;
  other.scheme = std::nullopt;
  EXPECT_NE(base, other);
  other = base;
  other.scheme = ProxyKind::All;
  EXPECT_NE(base, other);
}

}  // namespace
}  // namespace corvane
