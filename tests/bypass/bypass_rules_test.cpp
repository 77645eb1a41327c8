#include "bypass/bypass_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "bypass/bypass_parse.h"
#include "bypass_test_support.h"

namespace corvane {
namespace {

using namespace test;

TEST(BypassPattern, TextForm) {
  const std::pair<BypassPattern, std::string_view> cases[] = {
      {all(), "*"},
      {local(), "<local>"},
      {subtract(), "<-loopback>"},
      {cidr("10.0.0.0/8"), "10.0.0.0/8"},
      {cidr("10.0.0.1/8"), "10.0.0.1/8"},
      {cidr("fe80::/10"), "fe80::/10"},
      {exact("127.0.0.1"), "127.0.0.1"},
      {exact("127.0.0.1", 8080), "127.0.0.1:8080"},
      {exact("::1"), "[::1]"},
      {exact("::1", 8080), "[::1]:8080"},
      {exact("::ffff:10.0.0.1"), "[::ffff:10.0.0.1]"},
      {domain(".corp.lan", true), "corp.lan"},
      {domain(".corp.lan", false), ".corp.lan"},
      {domain(".corp.lan", false, 8080), ".corp.lan:8080"},
      {domain(".corp.lan", true, 0), "corp.lan:0"},
      {wildcard("a*b"), "a*b"},
      {wildcard("*.a*b", 81), "*.a*b:81"},
  };
  for (const auto& [pattern, text] : cases) EXPECT_EQ(to_string(pattern), text);
}

TEST(BypassPattern, DebugRendering) {
  const std::pair<BypassPattern, std::string_view> cases[] = {
      {all(), "All"},
      {local(), "Local"},
      {subtract(), "SubtractImplicit"},
      {cidr("10.0.0.0/8"), "Cidr(10.0.0.0/8)"},
      {exact("127.0.0.1"), "Exact { host: Ipv4(127.0.0.1), port: None }"},
      {exact("::1", 443), "Exact { host: Ipv6(::1), port: Some(443) }"},
      {domain(".corp.lan", true, 8080), "Domain { suffix: \".corp.lan\", match_self: true, port: Some(8080) }"},
      {wildcard("a*b"), "Wildcard { pattern: \"a*b\", port: None }"},
  };
  for (const auto& [pattern, text] : cases) EXPECT_EQ(debug_string(pattern), text);
}

TEST(BypassRules, DebugRenderingShowsEveryFieldInOrder) {
  EXPECT_EQ(debug_string(parse_no_proxy("*")),
            "BypassRules { patterns: [All], exclude_simple_hostnames: false, reversed_exceptions: false, "
            "rejected: [], require_explicit_port: false, implicit: Broad, ipv4_mapped_as_ipv4: true, "
            "strip_trailing_dot: true }");
  BypassRules r = parse_no_proxy_for("a b,.x.lan:1,<local>");
  r.reversed_exceptions = true;
  EXPECT_EQ(debug_string(r),
            "BypassRules { patterns: [Domain { suffix: \".x.lan\", match_self: false, port: Some(1) }, Local], "
            "exclude_simple_hostnames: false, reversed_exceptions: true, rejected: [" +
                debug_string(r.rejected.at(0)) +
                "], require_explicit_port: false, implicit: Empty, ipv4_mapped_as_ipv4: false, "
                "strip_trailing_dot: false }");
  EXPECT_NE(debug_string(r.rejected.at(0)).find("\"a b\""), std::string::npos);
}

TEST(BypassRules, ImplicitSetNames) {
  EXPECT_EQ(to_string(ImplicitBypass::Broad), "Broad");
  EXPECT_EQ(to_string(ImplicitBypass::Empty), "Empty");
}

TEST(BypassPattern, EqualityIsStructural) {
  EXPECT_EQ(domain(".a", true), domain(".a", true));
  EXPECT_NE(domain(".a", true), domain(".a", false));
  EXPECT_NE(domain(".a", true), domain(".a", true, 80));
  EXPECT_NE(domain(".a", true, 81), domain(".a", true, 80));
  EXPECT_NE(exact("10.0.0.1"), exact("::ffff:10.0.0.1"));
  EXPECT_NE(cidr("10.0.0.0/8"), cidr("10.0.0.1/8"));
  EXPECT_NE(wildcard("a*"), domain("a*", false));
  EXPECT_NE(all(), local());
}

}  // namespace
}  // namespace corvane
