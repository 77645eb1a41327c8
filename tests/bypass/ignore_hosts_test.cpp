#include "bypass/ignore_hosts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "bypass_test_support.h"
#include "util/redact.h"

namespace corvane {
namespace {

using namespace test;

TEST(GlibAddressMask, AcceptsOnlyBlocksWithoutHostBits) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> network;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.0.0.0", "10.0.0.0/32"},
      {"::1", "::1/128"},
      {"fe80::/10", "fe80::/10"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"10.0.0.0/0000000008", "10.0.0.0/8"},
      {"10.0.0.1/8", std::nullopt},
      {"fe80::1/10", std::nullopt},
      {"10.0.0.0/33", std::nullopt},
      {"::/129", std::nullopt},
      {"10.0.0.0/256", std::nullopt},
      {"10.0.0.0/99999999999999999999", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"10.0.0.0/a", std::nullopt},
      {"10.0.0.0/+8", std::nullopt},
      {"127.1/8", std::nullopt},
      {"010.0.0.0/8", std::nullopt},
      {"[::1]", std::nullopt},
      {"::1%eth0", std::nullopt},
      {"a.lan", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_glib_address_mask(c.text);
    ASSERT_EQ(got.has_value(), c.network.has_value());
    if (got) {
      EXPECT_EQ(to_string(*got), *c.network);
    }
  }
}

TEST(GlibHostPort, SplitsAndDropsTheNamePrefix) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> host;
  };
  const Case cases[] = {
      {"[::1]:80", "::1"},
      {"[::1]:", "::1"},
      {"[*.a.lan]:1", "a.lan"},
      {"[::1]", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]:8x", std::nullopt},
      {"host:80", "host"},
      {"host:", "host"},
      {"host:x", std::nullopt},
      {"host:-1", std::nullopt},
      {"a:b:c", "a:b:c"},
      {"::1", "::1"},
      {"*.a.lan:80", "a.lan"},
      {".a.lan", "a.lan"},
      {"*..x", ".x"},
      {"*.", ""},
      {".", ""},
      {":8080", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_glib_host_port(c.text), c.host);
  }
}

TEST(GlibSpace, TrimsOnlyTrailingAsciiSpace) {
  EXPECT_EQ(trim_glib_space(" a \t\n\f\r"), " a");
  EXPECT_EQ(trim_glib_space("a\v"), "a\v");
  EXPECT_EQ(trim_glib_space(" \t"), "");
  EXPECT_EQ(trim_glib_space("a\u00A0"), "a\u00A0");
}

BypassRules gsettings(const std::vector<std::string>& items) {
  return parse_bypass_entries(items, BypassDialect::GSettings);
}

std::vector<std::string> rejected_texts(const BypassRules& r) {
  std::vector<std::string> out;
  for (const RejectedValue& v : r.rejected) out.push_back(v.redacted_input);
  return out;
}

TEST(IgnoreHosts, AnEmptyHostRefusesTheRestOfTheListButNotAddressBlocks) {
  const BypassRules r = gsettings({"a.lan", "", "b.lan", "10.0.0.0/8", "c.lan"});
  EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{domain(".a.lan", true), cidr("10.0.0.0/8")}));
  EXPECT_EQ(rejected_texts(r), (std::vector<std::string>{"b.lan", "c.lan"}));
}

TEST(IgnoreHosts, EachEmptyHostFormSetsTheFlag) {
  for (std::string empty : {"", "   ", "*.", ".", ":8080", "*.:80"}) {
    SCOPED_TRACE(empty);
    const BypassRules r = gsettings({"a.lan", empty, "b.lan", "[::1]:80", "::1", "*.", "c.lan "});
    // The empty item adds nothing itself; later empty hosts stay silent, blocks still count.
    EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{domain(".a.lan", true), cidr("::1/128")}));
    EXPECT_EQ(rejected_texts(r), (std::vector<std::string>{"b.lan", "[::1]:80", "c.lan"}));
  }
}

TEST(IgnoreHosts, WithoutAnEmptyHostNothingIsRefusedForIt) {
  const BypassRules r = gsettings({"a.lan", "b.lan", "[::1]:80", "*.c.lan"});
  EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{domain(".a.lan", true), domain(".b.lan", true),
                                                    exact("::1", 80), domain(".c.lan", true)}));
  EXPECT_TRUE(r.rejected.empty());
}

TEST(IgnoreHosts, RefusesWhatGLibWouldNotTake) {
  for (std::string item : {"<local>", "<LOCAL>", "<-loopback>", "bücher.lan", "corp.lan.", "10.0.0.1/8", "127.1",
                           "0x7f.0.0.1", "127.1:80", "[::1]", "a.lan:x", "[::1]x"}) {
    SCOPED_TRACE(item);
    const BypassRules r = gsettings({item});
    EXPECT_TRUE(r.patterns.empty());
    // Stored masked: "a.lan:x" and "[::1]x" look as if they might hold a password.
    EXPECT_EQ(rejected_texts(r), std::vector<std::string>{redact(item)});
  }
}

TEST(IgnoreHosts, RepeatsAreRemovedAfterThePreCheck) {
  const BypassRules r = gsettings({"10.0.0.0/8", "a.lan", "*.a.lan", ".a.lan", "10.0.0.0/8"});
  EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{cidr("10.0.0.0/8"), domain(".a.lan", true)}));
}

TEST(IgnoreHosts, AddsToExistingRules) {
  BypassRules r = BypassRules::for_dialect(BypassDialect::GSettings);
  r.patterns.push_back(local());
  parse_ignore_hosts(r, std::vector<std::string>{"a.lan", "a b"});
  EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{local(), domain(".a.lan", true)}));
  EXPECT_EQ(rejected_texts(r), std::vector<std::string>{"a b"});
}

}  // namespace
}  // namespace corvane
