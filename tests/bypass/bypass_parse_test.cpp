#include "bypass/bypass_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bypass_test_support.h"
#include "bypass/ignore_hosts.h"
#include "util/redact.h"
#include "util/unicode.h"

namespace corvane {
namespace {

using namespace test;
using namespace std::string_literals;

// What one entry gives on its own in one dialect.
struct Outcome {
  enum class Kind { Nothing, Refused, Pattern };
  Kind kind = Kind::Nothing;
  std::optional<BypassPattern> pattern;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  switch (o.kind) {
    case Outcome::Kind::Nothing:
      *os << "nothing";
      break;
    case Outcome::Kind::Refused:
      *os << "refused";
      break;
    case Outcome::Kind::Pattern:
      *os << debug_string(*o.pattern);
      break;
  }
}

const Outcome kNothing{Outcome::Kind::Nothing, std::nullopt};
const Outcome kRefused{Outcome::Kind::Refused, std::nullopt};
Outcome gives(BypassPattern p) { return Outcome{Outcome::Kind::Pattern, std::move(p)}; }

std::string_view dialect_name(BypassDialect d) {
  switch (d) {
    case BypassDialect::Env:
      return "Env";
    case BypassDialect::GSettings:
      return "GSettings";
    case BypassDialect::Kioslaverc:
      return "Kioslaverc";
  }
  return "?";
}

// Parses a one-entry list through the public entry point of the dialect.
BypassRules parse_one(std::string_view entry, BypassDialect d) {
  switch (d) {
    case BypassDialect::Env:
      return parse_no_proxy(entry);
    case BypassDialect::Kioslaverc:
      return parse_no_proxy_for(entry);
    case BypassDialect::GSettings:
      break;
  }
  const std::vector<std::string> items{std::string(entry)};
  return parse_bypass_entries(items, d);
}

Outcome outcome_of(const BypassRules& rules) {
  EXPECT_LE(rules.patterns.size() + rules.rejected.size(), 1u) << debug_string(rules);
  if (!rules.patterns.empty()) return gives(rules.patterns.front());
  if (!rules.rejected.empty()) return kRefused;
  return kNothing;
}

struct EntryCase {
  std::string entry;
  Outcome env;
  Outcome gsettings;
  Outcome kioslaverc;
};

// The same entry in the three dialects side by side:   Env | GSettings | Kioslaverc.
const std::vector<EntryCase>& entry_cases() {
  static const std::vector<EntryCase> cases = {
      // Names.
      {"localhost", gives(domain(".localhost", true)), gives(domain(".localhost", true)),
       gives(domain(".localhost", true))},
      {"EXAMPLE.Com", gives(domain(".example.com", true)), gives(domain(".example.com", true)),
       gives(domain(".example.com", true))},
      {".corp.lan", gives(domain(".corp.lan", false)), gives(domain(".corp.lan", true)),
       gives(domain(".corp.lan", false))},
      {"*.corp.lan", gives(domain(".corp.lan", false)), gives(domain(".corp.lan", true)),
       gives(domain(".corp.lan", false))},
      {"*.intra.lan:8080", gives(domain(".intra.lan", false, 8080)), gives(domain(".intra.lan", true, 8080)),
       gives(domain(".intra.lan", false, 8080))},
      {"foo.bar:", gives(domain(".foo.bar", true)), gives(domain(".foo.bar", true)), gives(domain(".foo.bar", true))},
      {"Corp.LAN.", gives(domain(".corp.lan", true)), kRefused, kRefused},
      {"*.corp.lan.", gives(domain(".corp.lan", false)), kRefused, kRefused},
      {"a..b", kRefused, kRefused, kRefused},
      {".a..b", kRefused, kRefused, kRefused},
      {"a b", kRefused, kRefused, kRefused},
      {"a#b", kRefused, kRefused, kRefused},
      {"a|b", kRefused, kRefused, kRefused},
      {"a\u0080b", kRefused, kRefused, kRefused},
      {"a\tb", kRefused, kRefused, kRefused},
      {"http://proxy", kRefused, kRefused, kRefused},
      {"user@host", kRefused, kRefused, kRefused},
      {"host:99999", kRefused, kRefused, kRefused},
      {"host:8o80", kRefused, kRefused, kRefused},
      {"a/b", kRefused, kRefused, kRefused},
      // Internationalised names: converted label by label; GSettings takes none.
      {"bücher.lan", gives(domain(".xn--bcher-kva.lan", true)), kRefused, gives(domain(".xn--bcher-kva.lan", true))},
      {"BÜCHER.lan", gives(domain(".xn--bcher-kva.lan", true)), kRefused, gives(domain(".xn--bcher-kva.lan", true))},
      {"*.bücher.lan", gives(domain(".xn--bcher-kva.lan", false)), kRefused,
       gives(domain(".xn--bcher-kva.lan", false))},
      {"\uFF41\uFF42\uFF43.lan", gives(domain(".abc.lan", true)), kRefused, gives(domain(".abc.lan", true))},
      {"*ü.lan", kRefused, kRefused, kRefused},
      {"a\u0378.lan", kRefused, kRefused, kRefused},
      {"a\u2028b.lan", kRefused, kRefused, kRefused},
      // Tokens.
      {"*", gives(all()), kRefused, gives(all())},
      {"<local>", gives(local()), kRefused, gives(local())},
      {"<LOCAL>", gives(local()), kRefused, gives(local())},
      {"<-loopback>", gives(subtract()), kRefused, gives(subtract())},
      {"<-Loopback>", gives(subtract()), kRefused, gives(subtract())},
      {"<other>", kRefused, kRefused, kRefused},
      // Wildcards.
      {"a*b", gives(wildcard("a*b")), kRefused, gives(wildcard("a*b"))},
      {"A*B:81", gives(wildcard("a*b", 81)), kRefused, gives(wildcard("a*b", 81))},
      {"*.foo*.lan", gives(wildcard("*.foo*.lan")), kRefused, gives(wildcard("*.foo*.lan"))},
      {".foo*", gives(wildcard("*.foo*")), kRefused, gives(wildcard("*.foo*"))},
      {"10.*", gives(wildcard("10.*")), kRefused, gives(wildcard("10.*"))},
      {"*.1*.2", gives(wildcard("*.1*.2")), kRefused, gives(wildcard("*.1*.2"))},
      {"*.1*.2.3.4", kRefused, kRefused, kRefused},
      {"*.*", gives(wildcard("*.*")), kRefused, gives(wildcard("*.*"))},
      // Addresses.
      {"127.0.0.1", gives(exact("127.0.0.1")), gives(cidr("127.0.0.1/32")), gives(exact("127.0.0.1"))},
      {"127.1", gives(exact("127.0.0.1")), kRefused, kRefused},
      {"0x7f.0.0.1", gives(exact("127.0.0.1")), kRefused, kRefused},
      {"1.2.3.4.", gives(exact("1.2.3.4")), kRefused, kRefused},
      {"1.2.3.4:80", gives(exact("1.2.3.4", 80)), gives(exact("1.2.3.4", 80)), gives(exact("1.2.3.4", 80))},
      {"1.2.3.999", kRefused, kRefused, kRefused},
      {"*.1.2.3.4", kRefused, kRefused, kRefused},
      {".1.2.3.4", kRefused, kRefused, kRefused},
      {"::1", gives(exact("::1")), gives(cidr("::1/128")), gives(exact("::1"))},
      {"[::1]", gives(exact("::1")), kRefused, gives(exact("::1"))},
      {"[::1]:8080", gives(exact("::1", 8080)), gives(exact("::1", 8080)), gives(exact("::1", 8080))},
      {"[::1]:", gives(exact("::1")), gives(exact("::1")), gives(exact("::1"))},
      {"[::1]x", kRefused, kRefused, kRefused},
      {"[::1", kRefused, kRefused, kRefused},
      {"[1.2.3.4]:81", gives(exact("1.2.3.4", 81)), gives(exact("1.2.3.4", 81)), gives(exact("1.2.3.4", 81))},
      {"[127.1]:80", gives(exact("127.0.0.1", 80)), kRefused, kRefused},
      {"[example.com]:80", kRefused, kRefused, kRefused},
      {"[fe80::1%eth0]", kRefused, kRefused, kRefused},
      {"fe80::1%eth0", kRefused, kRefused, kRefused},
      {"[FE80::AB]:443", gives(exact("fe80::ab", 443)), gives(exact("fe80::ab", 443)), gives(exact("fe80::ab", 443))},
      // Address blocks.
      {"10.0.0.0/8", gives(cidr("10.0.0.0/8")), gives(cidr("10.0.0.0/8")), gives(cidr("10.0.0.0/8"))},
      {"10.0.0.1/8", gives(cidr("10.0.0.1/8")), kRefused, gives(cidr("10.0.0.1/8"))},
      {"10.0.0.0/33", kRefused, kRefused, kRefused},
      {"10.0.0.0/", kRefused, kRefused, kRefused},
      {"10.0.0.0/08", gives(cidr("10.0.0.0/8")), gives(cidr("10.0.0.0/8")), gives(cidr("10.0.0.0/8"))},
      {"010.0.0.0/8", gives(cidr("8.0.0.0/8")), kRefused, kRefused},
      {"0x7f.0.0.1/8", gives(cidr("127.0.0.1/8")), kRefused, kRefused},
      {"010.0.0.0/33", kRefused, kRefused, kRefused},
      {"fe80::/10", gives(cidr("fe80::/10")), gives(cidr("fe80::/10")), gives(cidr("fe80::/10"))},
      {"fe80::1/10", gives(cidr("fe80::1/10")), kRefused, gives(cidr("fe80::1/10"))},
      {"::1/129", kRefused, kRefused, kRefused},
      {"10.0.0.0/8:80", kRefused, kRefused, kRefused},
      // Entries that reduce to nothing.
      {"", kNothing, kNothing, kNothing},
      {"   ", kNothing, kNothing, kNothing},
      {"*.", kNothing, kNothing, kNothing},
      {".", kNothing, kNothing, kNothing},
      {":8080", kNothing, kNothing, kNothing},
      // Trimming: Unicode white space at both ends; GSettings trims only trailing ASCII space.
      {" a.lan", gives(domain(".a.lan", true)), kRefused, gives(domain(".a.lan", true))},
      {"a.lan \t", gives(domain(".a.lan", true)), gives(domain(".a.lan", true)), gives(domain(".a.lan", true))},
      {"\u3000a.lan\u00A0", gives(domain(".a.lan", true)), kRefused, gives(domain(".a.lan", true))},
  };
  return cases;
}

TEST(BypassEntry, EachEntryInEveryDialect) {
  for (const EntryCase& c : entry_cases()) {
    const std::pair<BypassDialect, const Outcome*> expected[] = {
        {BypassDialect::Env, &c.env}, {BypassDialect::GSettings, &c.gsettings}, {BypassDialect::Kioslaverc, &c.kioslaverc}};
    for (const auto& [dialect, want] : expected) {
      SCOPED_TRACE(testing::Message() << "entry '" << c.entry << "' in " << dialect_name(dialect));
      const BypassRules rules = parse_one(c.entry, dialect);
      EXPECT_EQ(outcome_of(rules), *want);
      for (const RejectedValue& r : rules.rejected) {
        const std::string_view trimmed =
            dialect == BypassDialect::GSettings ? trim_glib_space(c.entry) : unicode::trim_white_space(c.entry);
        EXPECT_EQ(r, (RejectedValue{DiagnosticKind::InvalidBypassPattern, Origin::bypass_list(), redact(trimmed),
                                    std::nullopt}));
      }
    }
  }
}

TEST(BypassEntry, EntryParserReportsARefusalWithTheMaskedEntry) {
  auto refused = parse_bypass_entry("  http://user:secret@proxy  ", BypassDialect::Env);
  ASSERT_FALSE(refused.has_value());
  const auto* error = refused.error().get<errors::InvalidBypassPattern>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->input, redact("http://user:secret@proxy"));
  EXPECT_EQ(error->input.find("secret"), std::string::npos);
  EXPECT_FALSE(error->reason.empty());

  auto nothing = parse_bypass_entry(" *. ", BypassDialect::Env);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());

  auto found = parse_bypass_entry("Intra.LAN", BypassDialect::Kioslaverc);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::optional<BypassPattern>(domain(".intra.lan", true)));
}

TEST(BypassList, StartsWithTheDialectsFlags) {
  struct Case {
    BypassDialect dialect;
    ImplicitBypass implicit;
    bool mapped_and_dot;
  };
  for (const Case& c : {Case{BypassDialect::Env, ImplicitBypass::Broad, true},
                        Case{BypassDialect::GSettings, ImplicitBypass::Empty, false},
                        Case{BypassDialect::Kioslaverc, ImplicitBypass::Empty, false}}) {
    SCOPED_TRACE(dialect_name(c.dialect));
    for (const BypassRules& r : {BypassRules::for_dialect(c.dialect), parse_one("a.lan", c.dialect)}) {
      EXPECT_FALSE(r.exclude_simple_hostnames);
      EXPECT_FALSE(r.reversed_exceptions);
      EXPECT_FALSE(r.require_explicit_port);
      EXPECT_EQ(r.implicit, c.implicit);
      EXPECT_EQ(r.ipv4_mapped_as_ipv4, c.mapped_and_dot);
      EXPECT_EQ(r.strip_trailing_dot, c.mapped_and_dot);
    }
  }
}

TEST(BypassList, EnvListSplitsOnCommasOnly) {
  const BypassRules r = parse_no_proxy("localhost, .corp.lan ,10.0.0.0/8,,*.intra.lan:8080");
  EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{domain(".localhost", true), domain(".corp.lan", false),
                                                    cidr("10.0.0.0/8"), domain(".intra.lan", false, 8080)}));
  EXPECT_TRUE(r.rejected.empty());

  // A semicolon or a space separates nothing: each of these is one entry with white space.
  const BypassRules spaced = parse_no_proxy("a.lan b.lan,c.lan\td.lan");
  EXPECT_TRUE(spaced.patterns.empty());
  ASSERT_EQ(spaced.rejected.size(), 2u);
  EXPECT_EQ(spaced.rejected[0].redacted_input, "a.lan b.lan");
  EXPECT_EQ(spaced.rejected[1].redacted_input, "c.lan\td.lan");
}

TEST(BypassList, KeepsAcceptedEntriesAroundRefusedOnesInListOrder) {
  const BypassRules r = parse_no_proxy_for("a b, a.lan, user@x, 10.0.0.0/8, http://p");
  EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{domain(".a.lan", true), cidr("10.0.0.0/8")}));
  ASSERT_EQ(r.rejected.size(), 3u);
  EXPECT_EQ(r.rejected[0].redacted_input, "a b");
  EXPECT_EQ(r.rejected[1].redacted_input, "user@x");
  EXPECT_EQ(r.rejected[2].redacted_input, "http://p");
}

TEST(BypassList, DedupeKeepsTheFirstAndRestartsAfterSubtractImplicit) {
  EXPECT_EQ(parse_no_proxy("a.lan, a.lan, <-loopback>, a.lan").patterns,
            (std::vector<BypassPattern>{domain(".a.lan", true), subtract(), domain(".a.lan", true)}));
  // Spellings that give equal patterns are repeats; different ports or match_self are not.
  EXPECT_EQ(parse_no_proxy("A.lan, a.lan., a.lan:81, .a.lan, *.a.lan, <-loopback>, <-loopback>, 1.2.3.4, 1.2.3.4").patterns,
            (std::vector<BypassPattern>{domain(".a.lan", true), domain(".a.lan", true, 81), domain(".a.lan", false),
                                        subtract(), subtract(), exact("1.2.3.4")}));
  // Rejected values are never de-duplicated.
  const BypassRules r = parse_no_proxy("a b, a b, x.lan, x.lan");
  EXPECT_EQ(r.rejected.size(), 2u);
  EXPECT_EQ(r.patterns.size(), 1u);
}

TEST(BypassList, DedupeWithManySubtractImplicitEntries) {
  EXPECT_EQ(parse_no_proxy("a.lan, <-loopback>, a.lan, b.lan, a.lan, <-loopback>, b.lan, b.lan").patterns,
            (std::vector<BypassPattern>{domain(".a.lan", true), subtract(), domain(".a.lan", true),
                                        domain(".b.lan", true), subtract(), domain(".b.lan", true)}));
  // Many distinct names, then a long run of SubtractImplicit entries each followed by the
  // same name: every one of them stays.
  std::string text;
  constexpr int kNames = 20000, kRuns = 20000;
  for (int i = 0; i < kNames; ++i) text += "n" + std::to_string(i) + ".lan,";
  for (int i = 0; i < kRuns; ++i) text += "<-loopback>,x.lan,x.lan,";
  const BypassRules r = parse_no_proxy(text);
  ASSERT_EQ(r.patterns.size(), static_cast<std::size_t>(kNames + 2 * kRuns));
  EXPECT_EQ(r.patterns[kNames], subtract());
  EXPECT_EQ(r.patterns[kNames + 1], domain(".x.lan", true));
  EXPECT_EQ(r.patterns.back(), domain(".x.lan", true));
}

TEST(BypassList, DedupeOnHandBuiltRules) {
  BypassRules r = BypassRules::for_dialect(BypassDialect::Env);
  r.patterns = {cidr("10.0.0.0/8"), cidr("10.0.0.1/8"), cidr("10.0.0.0/8"), all(), local(), all(), local(),
                wildcard("a*", 1), wildcard("a*", 2), wildcard("a*", 1), exact("::1"), exact("::1", 1), exact("::1")};
  r.dedupe();
  EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{cidr("10.0.0.0/8"), cidr("10.0.0.1/8"), all(), local(),
                                                    wildcard("a*", 1), wildcard("a*", 2), exact("::1"),
                                                    exact("::1", 1)}));
}

TEST(BypassList, GSettingsListGoesThroughTheGLibPreCheck) {
  const BypassRules r = parse_bypass_list("*.a.lan, b.lan ", BypassDialect::GSettings);
  // Items are not trimmed at the front in this dialect: " b.lan" is refused.
  EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{domain(".a.lan", true)}));
  ASSERT_EQ(r.rejected.size(), 1u);
  EXPECT_EQ(r.rejected[0].redacted_input, " b.lan");
}

TEST(BypassList, CredentialsNeverAppearInRejectedValues) {
  const std::vector<std::string> entries = {
      "http://user:s3cr3t@proxy:8080", "user:s3cr3t@host", "u:s3cr3t", "http://u:s3cr3t@h x",
      "user%3As3cr3t@host",            "socks5://a:s3cr3t@[::1]:1080",
  };
  for (BypassDialect d : {BypassDialect::Env, BypassDialect::GSettings, BypassDialect::Kioslaverc}) {
    for (const std::string& e : entries) {
      SCOPED_TRACE(e);
      const BypassRules one = parse_one(e, d);
      EXPECT_TRUE(one.patterns.empty());
      ASSERT_EQ(one.rejected.size(), 1u);
      EXPECT_EQ(one.rejected[0].redacted_input.find("s3cr3t"), std::string::npos) << one.rejected[0].redacted_input;
      EXPECT_EQ(debug_string(one).find("s3cr3t"), std::string::npos);
    }
  }
  // A masked URL keeps its user name and host; a bare user:password is withheld whole.
  EXPECT_EQ(parse_no_proxy("http://user:s3cr3t@proxy:8080").rejected.at(0).redacted_input,
            "http://user:***@proxy:8080");
  EXPECT_EQ(parse_no_proxy("u:s3cr3t").rejected.at(0).redacted_input,
            "<8 characters, withheld: it may hold a user:password fragment>");
}

TEST(BypassList, ThousandsOfEntries) {
  std::string text;
  std::vector<std::string> items;
  constexpr int kCount = 6000;
  for (int i = 0; i < kCount; ++i) {
    std::string entry;
    switch (i % 4) {
      case 0:
        entry = "host" + std::to_string(i) + ".corp.lan";
        break;
      case 1:
        entry = "10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".0/24";
        break;
      case 2:
        entry = "bad entry " + std::to_string(i);
        break;
      default:
        entry = "repeat.lan";
        break;
    }
    if (i > 0) text += ',';
    text += entry;
    items.push_back(entry);
  }
  // Unique names and blocks, one repeated name; every refused entry is kept.
  const std::size_t names = kCount / 4, blocks = kCount / 4, refused = kCount / 4;
  for (BypassDialect d : {BypassDialect::Env, BypassDialect::Kioslaverc}) {
    const BypassRules r = parse_bypass_list(text, d);
    EXPECT_EQ(r.patterns.size(), names + blocks + 1);
    EXPECT_EQ(r.rejected.size(), refused);
    EXPECT_EQ(parse_bypass_entries(items, d), r);
  }
  const BypassRules g = parse_bypass_entries(items, BypassDialect::GSettings);
  EXPECT_EQ(g.patterns.size(), names + blocks + 1);
  EXPECT_EQ(g.rejected.size(), refused);
}

TEST(BypassList, JunkInputNeverFailsTheList) {
  std::mt19937 rng(20240611);
  const std::string alphabet = std::string("abc.:/*[]@%<>-_ \t\n,") + "\x00\x7f\xc2\x85\xe2\x80\xa8\xff\xfe\xc3"s;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t len = rng() % 200;
    for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    for (BypassDialect d : {BypassDialect::Env, BypassDialect::GSettings, BypassDialect::Kioslaverc}) {
      const BypassRules r = parse_bypass_list(text, d);
      EXPECT_LE(r.patterns.size() + r.rejected.size(), items.size());
      for (const RejectedValue& v : r.rejected) {
        EXPECT_EQ(v.kind, DiagnosticKind::InvalidBypassPattern);
        EXPECT_EQ(v.source, Origin::bypass_list());
        EXPECT_FALSE(v.scheme.has_value());
        EXPECT_TRUE(unicode::is_valid_utf8(v.redacted_input));
      }
      // Every pattern's text is lower-case ASCII.
      for (const BypassPattern& p : r.patterns) {
        const std::string s = to_string(p);
        EXPECT_TRUE(unicode::is_ascii(s)) << s;
        EXPECT_EQ(unicode::ascii_lower(s), s);
      }
    }
  }
}

TEST(BypassList, InvalidUtf8IsReadAsReplacementCharacters) {
  const BypassRules r = parse_no_proxy("a.lan,b\xff.lan,c.lan");
  EXPECT_EQ(r.patterns, (std::vector<BypassPattern>{domain(".a.lan", true), domain(".c.lan", true)}));
  ASSERT_EQ(r.rejected.size(), 1u);
  EXPECT_EQ(r.rejected[0].redacted_input, "b\uFFFD.lan");
}

}  // namespace
}  // namespace corvane
