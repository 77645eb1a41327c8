#include "host.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

Ipv6Addr loopback6() {
  Ipv6Addr a;
  a.bytes[15] = 1;
  return a;
}

TEST(Host, DisplayAndDebugForEachForm) {
  struct Case {
    Host host;
    std::string_view display;
    std::string_view debug;
  } cases[] = {
      {Host{std::string("proxy.corp.lan")}, "proxy.corp.lan", R"(Domain("proxy.corp.lan"))"},
      {Host{Ipv4Addr{0x0a000001}}, "10.0.0.1", "Ipv4(10.0.0.1)"},
      {Host{loopback6()}, "[::1]", "Ipv6(::1)"},
      {Host{std::string("we\"ird")}, "we\"ird", R"(Domain("we\"ird"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(c.host), c.display);
    EXPECT_EQ(debug_string(c.host), c.debug);
  }
}

TEST(Host, EqualityComparesKindAndValue) {
  EXPECT_EQ(Host{std::string("a")}, Host{std::string("a")});
  EXPECT_NE(Host{std::string("a")}, Host{std::string("b")});
  EXPECT_NE(Host{std::string("10.0.0.1")}, Host{Ipv4Addr{0x0a000001}});
  EXPECT_NE(Host{Ipv4Addr{1}}, Host{Ipv4Addr{2}});
  EXPECT_EQ(Host{loopback6()}, Host{loopback6()});
}

}  // namespace
}  // namespace corvane
