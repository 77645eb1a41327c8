#include "sys/linux/kioslaverc_group.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

TEST(KconfigKeyFlags, TextBetweenFirstFlagOpenerAndNextBracket) {
  const struct {
    const char* key;
    const char* flags;
  } cases[] = {
      {"httpProxy", ""},          {"httpProxy[$i]", "i"},   {"httpProxy[$id]", "id"},
      {"httpProxy[$e][$i]", "e"}, {"httpProxy[$d", ""},     {"httpProxy[de]", ""},
      {"k[de][$i]", "i"},         {"k[$]", ""},             {"k [$e] ", "e"},
      {"k[$a]b]", "a"},           {"[$i]", "i"},            {"k$[i]", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kconfig_key_flags(c.key), c.flags) << c.key;
    EXPECT_EQ(kconfig_key_has_flag(c.key, 'i'), std::string_view(c.flags).find('i') != std::string_view::npos)
        << c.key;
  }
  EXPECT_TRUE(kconfig_key_has_flag("k[$ed]", 'd'));
  EXPECT_FALSE(kconfig_key_has_flag("k[$ed]x[$i]", 'i'));
}

TEST(KconfigMapKey, TrimsThenCutsTheFlagSuffix) {
  const struct {
    const char* key;
    const char* map_key;
  } cases[] = {
      {"httpProxy", "httpProxy"},
      {" \t httpProxy \r", "httpProxy"},
      {"httpProxy[$i]", "httpProxy"},
      {"httpProxy[$e][$i]", "httpProxy"},
      {"httpProxy [$e]", "httpProxy "},  // trimmed before the cut, not after it
      {"httpProxy[de]", "httpProxy[de]"},
      {"httpProxy[de][$i]", "httpProxy[de]"},
      {"httpProxy[$i]x", "httpProxy[$i]x"},  // does not end with ']'
      {"a]", "a]"},
      {"\vk\v", "\vk\v"},  // vertical tab is not trimmed
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kconfig_map_key(c.key), c.map_key) << c.key;
}

TEST(KioslavercGroupInsert, FlagsAndLocks) {
  const struct {
    const char* raw_key;
    bool lock;
    std::optional<std::string> value;
    bool immutable;
    bool expand;
  } cases[] = {
      {"k", false, "v", false, false},
      {"k", true, "v", true, false},
      {"k[$i]", false, "v", true, false},
      {"k[$e]", false, "v", false, true},
      {"k[$ie]", false, "v", true, true},
      {"k[$d]", false, std::nullopt, false, false},
      {"k[$id]", false, std::nullopt, true, false},
      {"k[$di]", false, std::nullopt, false, false},
      {"k[$di]", true, std::nullopt, true, false},
      {"k[$ed]", false, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    KioslavercGroup g;
    g.insert(c.raw_key, std::string("v"), c.lock);
    const KioslavercEntry* e = g.find("k");
    ASSERT_NE(e, nullptr) << c.raw_key;
    EXPECT_EQ(*e, (KioslavercEntry{c.value, c.immutable, c.expand})) << c.raw_key << " lock " << c.lock;
    EXPECT_EQ(g.entries.size(), 1u);
  }
}

TEST(KioslavercGroupInsert, ImmutableEntryStaysLaterOnesReplace) {
  KioslavercGroup g;
  g.insert("ProxyType", std::string("1"), false);
  g.insert("ProxyType", std::string("2"), false);
  EXPECT_EQ(g.find("ProxyType")->value, "2");
  g.insert("ProxyType[$i]", std::string("3"), false);
  g.insert("ProxyType", std::string("4"), true);
  g.insert("ProxyType[$d]", std::nullopt, false);
  EXPECT_EQ(*g.find("ProxyType"), (KioslavercEntry{"3", true, false}));

  g.insert("httpProxy", std::string("a"), false);
  g.insert("httpProxy[$d]", std::nullopt, false);
  EXPECT_EQ(*g.find("httpProxy"), (KioslavercEntry{std::nullopt, false, false}));
  g.insert("httpProxy", std::string("b"), false);
  EXPECT_EQ(g.find("httpProxy")->value, "b");

  g.insert("httpProxy[de]", std::string("c"), false);
  EXPECT_EQ(g.find("httpProxy")->value, "b");
  EXPECT_EQ(g.find("httpProxy[de]")->value, "c");
  EXPECT_EQ(g.find("httpproxy"), nullptr);  // keys are case-sensitive
}

}  // namespace
}  // namespace corvane
