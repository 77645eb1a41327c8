#include "proxy_kind.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ProxyKind, DisplayAndDebugNamesInWalkingOrder) {
  constexpr std::string_view display[] = {"http", "https", "ftp", "socks", "all"};
  constexpr std::string_view debug[] = {"Http", "Https", "Ftp", "Socks", "All"};
  for (std::size_t i = 0; i < kAllProxyKinds.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kAllProxyKinds[i]), i);
    EXPECT_EQ(to_string(kAllProxyKinds[i]), display[i]);
    EXPECT_EQ(debug_name(kAllProxyKinds[i]), debug[i]);
  }
}

TEST(ProxyScheme, DebugNames) {
  EXPECT_EQ(debug_name(ProxyScheme::Http), "Http");
  EXPECT_EQ(debug_name(ProxyScheme::Https), "Https");
  EXPECT_EQ(debug_name(ProxyScheme::Socks4), "Socks4");
  EXPECT_EQ(debug_name(ProxyScheme::Socks4a), "Socks4a");
  EXPECT_EQ(debug_name(ProxyScheme::Socks5), "Socks5");
  EXPECT_EQ(debug_name(ProxyScheme::Socks5h), "Socks5h");
}

}  // namespace
}  // namespace corvane
