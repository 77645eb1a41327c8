/*
 * Tests parse_port and split_host_port, which both return either a value or an error string.
 * parse_port accepts only ASCII digits within 0 to 65535. Its errors describe the text by counts,
 * never by its content. split_host_port breaks text into a host view and an optional port, and
 * passes parse_port's error text through unchanged when the port fails.
 */
#include "util/host_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvane {
namespace {

// Shared by every five-digit value above 65535, both alone and after a host.
constexpr std::string_view kOutOfRange5 = "invalid port: 5-digit number is out of the 0-65535 range";

// A success case may still have no port: the empty text parses without error and yields nullopt.
struct PortCase {
  std::string_view text;
  std::optional<Port> port;  // when it succeeds
  std::string_view failure;  // empty when it succeeds
};

// Leading zeros are accepted at any length, so the 18-character text still yields 65535. An
// out-of-range value is reported by its digit count. Any other failure is reported as the number
// of characters, split into ASCII digits and the rest. A sign, a space, a NUL byte or a non-ASCII
// digit each count as one "other".
TEST(ParsePort, Table) {
  const PortCase cases[] = {
      {"", std::nullopt, ""},
      {"0", 0, ""},
      {"00080", 80, ""},
      {"8080", 8080, ""},
      {"65535", 65535, ""},
      {"000000000000065535", 65535, ""},
      {"65536", std::nullopt, kOutOfRange5},
      {"99999", std::nullopt, kOutOfRange5},
      {"100000", std::nullopt, "invalid port: 6-digit number is out of the 0-65535 range"},
      {"99999999999999999999999", std::nullopt, "invalid port: 23-digit number is out of the 0-65535 range"},
      {"8o80", std::nullopt, "invalid port: 4 characters (3 ASCII digits, 1 other), expected only ASCII digits 0-9"},
      {"a", std::nullopt, "invalid port: 1 character (0 ASCII digits, 1 other), expected only ASCII digits 0-9"},
      {"-1", std::nullopt, "invalid port: 2 characters (1 ASCII digit, 1 other), expected only ASCII digits 0-9"},
      {"+1", std::nullopt, "invalid port: 2 characters (1 ASCII digit, 1 other), expected only ASCII digits 0-9"},
      {" 80", std::nullopt, "invalid port: 3 characters (2 ASCII digits, 1 other), expected only ASCII digits 0-9"},
      // Non-ASCII digits are "other", and a character is counted once whatever its size.
      {"\u0668\u0660", std::nullopt, "invalid port: 2 characters (0 ASCII digits, 2 other), expected only ASCII digits 0-9"},
      {"8\uff10", std::nullopt, "invalid port: 2 characters (1 ASCII digit, 1 other), expected only ASCII digits 0-9"},
      {std::string_view("1\0", 2), std::nullopt,
       "invalid port: 2 characters (1 ASCII digit, 1 other), expected only ASCII digits 0-9"},
  };
  for (const PortCase& c : cases) {
    const auto r = parse_port(c.text);
    // The failure field alone selects the branch. A success case therefore needs an empty failure
    // even when its expected port is nullopt.
    if (c.failure.empty()) {
      // The streamed message is evaluated only when the assertion fails, so r.error() is read only
      // when r holds an error.
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.port) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.failure) << c.text;
    }
  }
}

TEST(ParsePort, FailureTextNeverQuotesTheInput) {
  // "99999999" is all digits, so its out-of-range message is also checked not to quote it.
  for (const std::string_view secret : {"s3cr3t!", "user:pass", "99999999"}) {
    const auto r = parse_port(secret);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
  }
}

struct SplitCase {
  std::string_view text;
  std::string_view host;
  std::optional<Port> port;
  std::string_view failure;  // empty when it succeeds
};

// In the bracketed form the host keeps its brackets and its contents are not examined. After the
// ']' only a ':' may follow, and an empty port after it means no port. In the unbracketed form,
// text with more than one ':' is taken whole as the host with no port, so bare IPv6 text is never
// split. A single ':' splits, even when the host before it is empty.
TEST(SplitHostPort, Table) {
  const SplitCase cases[] = {
      {"[::1]", "[::1]", std::nullopt, ""},
      {"[::1]:", "[::1]", std::nullopt, ""},
      {"[::1]:8080", "[::1]", 8080, ""},
      {"[fe80::1%eth0]:3128", "[fe80::1%eth0]", 3128, ""},
      {"[]", "[]", std::nullopt, ""},        // what lies between the brackets is not examined
      {"[x]:1", "[x]", 1, ""},
      {"[::1", "", std::nullopt, "unbalanced '[' in IPv6 literal"},
      {"[", "", std::nullopt, "unbalanced '[' in IPv6 literal"},
      {"[::1]x", "", std::nullopt, "unexpected trailing text after IPv6 literal"},
      {"[::1]]", "", std::nullopt, "unexpected trailing text after IPv6 literal"},
      {"[::1]:99999", "", std::nullopt, kOutOfRange5},
      {"[::1]:http", "", std::nullopt,
       "invalid port: 4 characters (0 ASCII digits, 4 other), expected only ASCII digits 0-9"},
      {"host", "host", std::nullopt, ""},
      {"host:", "host", std::nullopt, ""},
      {"host:3128", "host", 3128, ""},
      {":3128", "", 3128, ""},
      {"", "", std::nullopt, ""},
      {"a:b:c", "a:b:c", std::nullopt, ""},
      {"::1", "::1", std::nullopt, ""},
      {"fe80::1:8080", "fe80::1:8080", std::nullopt, ""},
      {"h:99999", "", std::nullopt, kOutOfRange5},
      {"h:80a", "", std::nullopt, "invalid port: 3 characters (2 ASCII digits, 1 other), expected only ASCII digits 0-9"},
      {"\u00e9t\u00e9:1", "\u00e9t\u00e9", 1, ""},
  };
  for (const SplitCase& c : cases) {
    const auto r = split_host_port(c.text);
    if (c.failure.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(r->host, c.host) << c.text;
      // The port is compared as an optional, so a missing port must match nullopt exactly.
      EXPECT_EQ(r->port, c.port) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.failure) << c.text;
    }
  }
}

// The host is a view into the argument, not a copy, so it must not outlive the text passed in.
TEST(SplitHostPort, HostIsAViewIntoTheArgument) {
  const std::string text = "[::1]:80";
  const auto bracketed = split_host_port(text);
  ASSERT_TRUE(bracketed.has_value());
  // For the bracketed form the view starts at the '[' itself.
  EXPECT_EQ(bracketed->host.data(), text.data());

  const std::string plain = "proxy.example:3128";
  const auto r = split_host_port(plain);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->host.data(), plain.data());
  // Thirteen is the length of "proxy.example", so the view ends just before the ':'.
  EXPECT_EQ(r->host.size(), 13u);
}

}  // namespace
}  // namespace corvane
