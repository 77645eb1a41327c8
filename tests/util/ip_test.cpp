/*
 * Tests the address parsers and writers. parse_ipv4 and parse_ipv6 accept only strict text forms,
 * and to_string writes each address canonically. parse_ip tries both families and returns an
 * IpAddr, and ipv4_mapped extracts the IPv4 address from the ::ffff: form. IpNetwork::parse reads
 * an address and a prefix length. Its contains, truncated and is_truncated operate on the prefix
 * bits only, and it never matches across families.
 */
#include "util/ip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvane {
namespace {

// Uses EXPECT rather than ASSERT because a fatal gtest assertion needs a void function. A parse
// failure is recorded and a default address is returned, so the test goes on.
Ipv6Addr v6(std::string_view text) {
  const auto a = parse_ipv6(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(Ipv6Addr{});
}

Ipv4Addr v4(std::string_view text) {
  const auto a = parse_ipv4(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(Ipv4Addr{});
}

TEST(Ipv4, ParsesStrictDottedQuads) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> bits;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7f000001},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xffffffff},
      {"10.200.3.4", 0x0ac80304},
      {"1.2.3.40", 0x01020328},
      {"100.0.9.199", 0x640009c7},
      // Refused forms.
      {"", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {".1.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"1.2.3.00", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.2.3.999", std::nullopt},
      {"1.2.3.0255", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"127.1", std::nullopt},
      {"2130706433", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.4/8", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {std::string_view("1.2.3.4\0", 8), std::nullopt},
      {"１.2.3.4", std::nullopt},  // full-width digit
  };
  for (const auto& c : cases) {
    const auto got = parse_ipv4(c.text);
    ASSERT_EQ(got.has_value(), c.bits.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->bits, *c.bits) << c.text;
      // Every accepted text is already canonical, since leading zeros are refused. Writing it back
      // must therefore give the same text.
      EXPECT_EQ(to_string(*got), c.text);
    }
  }
}

TEST(Ipv6, ParsesTheTextFormsAndWritesThemCanonically) {
  struct Case {
    std::string_view text;
    std::string_view canonical;
  };
  const Case cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"fe80::1:2", "fe80::1:2"},
      {"FFFF:ffff:FFFF:ffff:FFFF:ffff:FFFF:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      // A single zero group is written out; the longest run wins, the first on a tie.
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"0:0:1:0:0:1:0:0", "::1:0:0:1:0:0"},
      {"1:0:0:0:1:0:0:0", "1::1:0:0:0"},
      {"0:0:0:0:0:0:0:0", "::"},
      // A trailing dotted quad.
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::FFFF:10.0.0.1", "::ffff:10.0.0.1"},
      {"0:0:0:0:0:ffff:7f00:1", "::ffff:127.0.0.1"},
      {"::1.2.3.4", "::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1::1.2.3.4", "1::102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"::1:8080", "::1:8080"},
  };
  for (const auto& c : cases) {
    const auto got = parse_ipv6(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(to_string(*got), c.canonical) << c.text;
    // The canonical text reads back to the same address.
    EXPECT_EQ(parse_ipv6(c.canonical), got) << c.canonical;
  }
}

// Refused forms include two "::", a wrong group count, and a "::" that would stand for no group at
// all (1:2:3:4::5:6:7:8). Also refused: a lone leading or trailing ':', a group of five hex
// digits, and a dotted quad that is not the last 32 bits or that breaks the IPv4 rules. Zone ids,
// brackets and surrounding whitespace are refused too.
TEST(Ipv6, RefusesMalformedText) {
  const std::string_view cases[] = {
      "",
      ":",
      ":::",
      "::::",
      "1::2::3",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8::",
      "::1:2:3:4:5:6:7:8",
      "1:2:3:4::5:6:7:8",
      ":1::",
      ":1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8:",
      "1::2:",
      "12345::",
      "1:2:3:4:5:6:7:1.2.3.4",
      "::1.2.3",
      "::1.2.3.4.5",
      "::01.2.3.4",
      "::1.2.3.256",
      "::1.2.3.4:5",
      "::ffff:1.2.3.4/96",
      "1.2.3.4",
      "[::1]",
      "::1%eth0",
      "fe80::1%1",
      " ::1",
      "::1 ",
      "::g",
      "1:2:3:4:5:6:7:8 ",
      "::-1",
      "::+1",
      "::a.2.3.4",
  };
  for (const auto text : cases) {
    EXPECT_FALSE(parse_ipv6(text).has_value()) << text;
  }
}

TEST(IpAddr, ParseIpTriesBothFamilies) {
  // IPv4 text gives an IpAddr holding an Ipv4Addr. Text that neither family accepts, a host name
  // or a leading-zero quad, gives an empty result.
  EXPECT_EQ(parse_ip("10.0.0.1"), IpAddr{v4("10.0.0.1")});
  EXPECT_EQ(parse_ip("::1"), IpAddr{v6("::1")});
  EXPECT_FALSE(parse_ip("localhost"));
  EXPECT_FALSE(parse_ip("010.0.0.1"));
  EXPECT_EQ(to_string(IpAddr{v6("2001:db8::1")}), "2001:db8::1");
  EXPECT_EQ(to_string(IpAddr{v4("192.168.1.10")}), "192.168.1.10");
}

TEST(IpAddr, Ipv4MappedOnlyForTheFfffForm) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> mapped;
  };
  const Case cases[] = {
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::ffff:7f00:1", "127.0.0.1"},
      {"::ffff:0:0", "0.0.0.0"},
      {"::1.2.3.4", std::nullopt},         // IPv4-compatible, not mapped
      {"::fffe:1.2.3.4", std::nullopt},
      {"1::ffff:1.2.3.4", std::nullopt},
      {"::ffff:0:1.2.3.4", std::nullopt},  // IPv4-translated
      {"::1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ipv4_mapped(v6(c.text));
    ASSERT_EQ(got.has_value(), c.mapped.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(to_string(*got), *c.mapped) << c.text;
    }
  }
}

TEST(IpNetwork, ParsesAddressAndPrefixWithinTheFamilyLimits) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> written;
  };
  // The prefix is decimal, with leading zeros allowed up to two digits for IPv4 and three for
  // IPv6. So "/08" and IPv6 "/032" are accepted, while IPv4 "/032" and "/0128" are refused. The
  // address keeps its host bits and is written back canonically.
  const Case cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.0.0.1/8", "10.0.0.1/8"},  // kept as written
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"1.2.3.4/32", "1.2.3.4/32"},
      {"1.2.3.4/08", "1.2.3.4/8"},
      {"fe80::/10", "fe80::/10"},
      {"::/0", "::/0"},
      {"::1/128", "::1/128"},
      {"::ffff:10.0.0.0/104", "::ffff:10.0.0.0/104"},
      {"2001:DB8::/032", "2001:db8::/32"},
      // Refused.
      {"1.2.3.4/33", std::nullopt},
      {"1.2.3.4/032", std::nullopt},  // three digits for IPv4
      {"::1/129", std::nullopt},
      {"::1/0128", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.4/", std::nullopt},
      {"/8", std::nullopt},
      {"1.2.3.4/8/8", std::nullopt},
      {"1.2.3.4/-8", std::nullopt},
      {"1.2.3.4/+8", std::nullopt},
      {"1.2.3.4/ 8", std::nullopt},
      {"010.0.0.0/8", std::nullopt},
      {"10.0.0/8", std::nullopt},
      {"[::1]/128", std::nullopt},
      {"host/8", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = IpNetwork::parse(c.text);
    ASSERT_EQ(got.has_value(), c.written.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(to_string(*got), *c.written) << c.text;
    }
  }
}

TEST(IpNetwork, ContainsComparesUnderThePrefixMask) {
  struct Case {
    std::string_view network;
    std::string_view address;
    bool inside;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.1/8", "10.200.0.1", true},  // host bits beyond the prefix are ignored
      {"10.0.0.1/32", "10.0.0.1", true},
      {"10.0.0.1/32", "10.0.0.2", false},
      {"192.168.1.0/23", "192.168.0.77", true},
      {"192.168.1.0/23", "192.168.2.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"fe80::/10", "fe80::1", true},
      {"fe80::/10", "febf:ffff::1", true},
      {"fe80::/10", "fec0::1", false},
      {"::/0", "2001:db8::1", true},
      {"::1/128", "::1", true},
      {"::1/128", "::2", false},
      {"2001:db8:1234::/47", "2001:db8:1235:ffff::1", true},
      {"2001:db8:1234::/47", "2001:db8:1236::", false},
      // Families never mix, the IPv4-mapped form included.
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},
      {"::ffff:10.0.0.0/104", "10.0.0.1", false},
      {"::ffff:10.0.0.0/104", "::ffff:10.9.9.9", true},
      {"0.0.0.0/0", "::", false},
      {"::/0", "0.0.0.0", false},
  };
  for (const auto& c : cases) {
    const auto net = IpNetwork::parse(c.network);
    const auto addr = parse_ip(c.address);
    ASSERT_TRUE(net && addr) << c.network << " " << c.address;
    EXPECT_EQ(net->contains(*addr), c.inside) << c.network << " " << c.address;
  }
}

TEST(IpNetwork, TruncationClearsTheBitsBeyondThePrefix) {
  struct Case {
    std::string_view network;
    std::string_view truncated;
  };
  const Case cases[] = {
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"192.168.255.255/23", "192.168.254.0/23"},
      {"1.2.3.4/32", "1.2.3.4/32"},
      {"255.255.255.255/0", "0.0.0.0/0"},
      {"fe80::1/10", "fe80::/10"},
      {"febf:ffff::/10", "fe80::/10"},
      {"2001:db8::ff/120", "2001:db8::/120"},
      {"2001:db8::1/128", "2001:db8::1/128"},
      {"ffff::/0", "::/0"},
  };
  for (const auto& c : cases) {
    const auto net = IpNetwork::parse(c.network);
    const auto want = IpNetwork::parse(c.truncated);
    ASSERT_TRUE(net && want) << c.network;
    EXPECT_EQ(net->truncated(), *want) << c.network;
    // Each expected text is written exactly like its input when nothing is cleared. So string
    // equality tells whether the block is already truncated.
    EXPECT_EQ(net->is_truncated(), c.network == c.truncated) << c.network;
    EXPECT_TRUE(want->is_truncated()) << c.truncated;
    // The truncated block holds exactly what the original one holds.
    EXPECT_TRUE(want->contains(net->addr)) << c.network;
  }
}

// Equality compares the stored address as written and the prefix as a number. So /08 equals /8,
// but a different host bit or family makes them unequal.
TEST(IpNetwork, EqualityComparesAddressAsWrittenAndPrefix) {
  EXPECT_EQ(IpNetwork::parse("10.0.0.0/8"), IpNetwork::parse("10.0.0.0/08"));
  EXPECT_NE(IpNetwork::parse("10.0.0.1/8"), IpNetwork::parse("10.0.0.0/8"));
  EXPECT_NE(IpNetwork::parse("10.0.0.0/8"), IpNetwork::parse("10.0.0.0/9"));
  EXPECT_NE(IpNetwork::parse("::/0"), IpNetwork::parse("0.0.0.0/0"));
}

}  // namespace
}  // namespace corvane
