/*
 * Tests two ways of reading the process environment. SystemEnv keeps raw bytes and lets the first
 * definition of a name win. env_pairs_from_block and process_env_pairs drop entries whose name is
 * not UTF-8, replace bad value bytes with U+FFFD, and keep duplicates in order. Block tests pass
 * hand-built arrays ending in nullptr. Process tests either set real variables, which the fixture
 * unsets in TearDown, or point environ at a local array and restore it before any assertion.
 * read_proxy_env is fed the repaired pairs, so the repaired values and duplicate entries reach it.
 */
#include "system_env.h"

#include <gtest/gtest.h>
#include <unistd.h>  // environ

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(SystemEnvFromBlock, FirstDefinitionWinsAndBytesStayRaw) {
  // The block covers a repeated "A", an entry with no '=', a value holding '=', non-UTF-8 bytes in
  // a name and in a value, and a lowercase "a" next to "A".
  const char* block[] = {"A=1",          "EMPTY=",           "A=2",   "NO_EQUALS_SIGN", "EQ=x=y",
                         "\xff\xfe=raw", "BAD_VALUE=a\x80z", "a=low", nullptr};
  const SystemEnv env = SystemEnv::from_block(block);
  // "A=2" comes later in the block and is ignored, so the lookup yields "1".
  EXPECT_EQ(env.get("A"), std::optional<std::string>("1"));
  // Names are case-sensitive, so "a" is its own variable.
  EXPECT_EQ(env.get("a"), std::optional<std::string>("low"));
  EXPECT_EQ(env.get("EMPTY"), std::optional<std::string>(""));
  // Only the first '=' splits name from value; "EQ=x=y" gives "x=y".
  EXPECT_EQ(env.get("EQ"), std::optional<std::string>("x=y"));
  EXPECT_EQ(env.get("\xff\xfe"), std::optional<std::string>("raw"));
  EXPECT_EQ(env.get("BAD_VALUE"), std::optional<std::string>("a\x80z"));
  // An entry without '=' defines no variable, not even one with an empty value.
  EXPECT_EQ(env.get("NO_EQUALS_SIGN"), std::nullopt);
  EXPECT_EQ(env.get("MISSING"), std::nullopt);
  EXPECT_EQ(env.get(""), std::nullopt);

  const char* empty_block[] = {nullptr};
  EXPECT_EQ(SystemEnv::from_block(empty_block).get("A"), std::nullopt);
  // A null block reads as an empty environment.
  EXPECT_EQ(SystemEnv::from_block(nullptr).get("A"), std::nullopt);
}

TEST(EnvPairsFromBlock, SkipsNonUtf8NamesAndRepairsValuesInOrder) {
  // The literals are split after each \xff because a hex escape keeps consuming hex digits, and B,
  // A, D and b are hex digits.
  const char* block[] = {"GOOD=ok",           "\xff" "BAD=hidden", "VAL=a\xff" "b", "caf\xc3\xa9=utf8 name",
                         "TRUNC=\xe2\x82",    "GOOD=second",       "NOEQ",          nullptr};
  // The \xff-named entry and NOEQ are gone, each bad run in a value becomes one U+FFFD, and the
  // second GOOD stays in place.
  const std::vector<EnvVar> expected = {
      {"GOOD", "ok"},
      {"VAL", "a\uFFFDb"},
      {"caf\u00e9", "utf8 name"},
      {"TRUNC", "\uFFFD"},
      {"GOOD", "second"},  // kept: the reader lets the first one win
  };
  EXPECT_EQ(env_pairs_from_block(block), expected);
}

// Sets variables in the real process environment for one test and removes them after.
class ProcessEnvTest : public ::testing::Test {
 protected:
  // Each name set by a test is removed here, the \xff one by its raw bytes, so no test leaks
  // variables into the next.
  void TearDown() override {
    unsetenv("CORVANE_TEST_PLAIN");
    unsetenv("CORVANE_TEST_EMPTY");
    unsetenv("CORVANE_TEST_\xff");
    unsetenv("CORVANE_TEST_BADVAL");
  }
  // putenv keeps the pointer, so the entries live as long as the test object.
  char bad_name_[32] = "CORVANE_TEST_\xff=hidden";
  char bad_value_[32] = "CORVANE_TEST_BADVAL=x\xfey";
};

TEST_F(ProcessEnvTest, CaptureSeesRawBytes) {
  ASSERT_EQ(setenv("CORVANE_TEST_PLAIN", "plain value", 1), 0);
  ASSERT_EQ(setenv("CORVANE_TEST_EMPTY", "", 1), 0);
  ASSERT_EQ(putenv(bad_name_), 0);
  ASSERT_EQ(putenv(bad_value_), 0);

  const SystemEnv env = SystemEnv::capture();
  EXPECT_EQ(env.get("CORVANE_TEST_PLAIN"), std::optional<std::string>("plain value"));
  EXPECT_EQ(env.get("CORVANE_TEST_EMPTY"), std::optional<std::string>(""));
  // capture does not filter names, so the non-UTF-8 name is found with its value.
  EXPECT_EQ(env.get("CORVANE_TEST_\xff"), std::optional<std::string>("hidden"));
  EXPECT_EQ(env.get("CORVANE_TEST_BADVAL"), std::optional<std::string>("x\xfey"));
  EXPECT_EQ(env.get("CORVANE_TEST_UNSET"), std::nullopt);

  // The capture is a copy: later changes do not reach it.
  ASSERT_EQ(setenv("CORVANE_TEST_PLAIN", "changed", 1), 0);
  EXPECT_EQ(env.get("CORVANE_TEST_PLAIN"), std::optional<std::string>("plain value"));
}

TEST_F(ProcessEnvTest, PairsSkipNonUtf8NamesAndRepairValues) {
  ASSERT_EQ(setenv("CORVANE_TEST_PLAIN", "plain value", 1), 0);
  ASSERT_EQ(putenv(bad_name_), 0);
  ASSERT_EQ(putenv(bad_value_), 0);

  int plain = 0;
  int bad_value = 0;
  // Counting matches shows that each variable is listed exactly once, while the find check shows
  // the \xff name never appears.
  for (const auto& [name, value] : process_env_pairs()) {
    EXPECT_EQ(name.find("CORVANE_TEST_\xff"), std::string::npos);
    if (name == "CORVANE_TEST_PLAIN") {
      ++plain;
      EXPECT_EQ(value, "plain value");
    }
    if (name == "CORVANE_TEST_BADVAL") {
      ++bad_value;
      // The pair reader replaces the \xfe byte with U+FFFD, where capture above kept it raw.
      EXPECT_EQ(value, "x\uFFFDy");
    }
  }
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(bad_value, 1);
}

TEST_F(ProcessEnvTest, ProxyVariablesFromTheProcessEnvironment) {
  ASSERT_EQ(setenv("CORVANE_TEST_PLAIN", "unrelated", 1), 0);
  char proxy_entry[] = "http_proxy=http://pro\xffxy:3128";
  char https_entry[] = "https_proxy=http://proxy.example:8443";
  char no_proxy_entry[] = "no_proxy=.corp.lan";
  // A block of our own keeps the test independent of the proxy variables of the
  // machine it runs on; the environment pointer is put back before any assertion.
  char* block[] = {proxy_entry, https_entry, no_proxy_entry, nullptr};
  char** saved = environ;
  // Both readers take environ at call time, so they must run while the swapped array is in place.
  environ = block;
  const std::vector<EnvVar> pairs = process_env_pairs();
  const SystemEnv captured = SystemEnv::capture();
  environ = saved;

  EXPECT_EQ(captured.get("http_proxy"), std::optional<std::string>("http://pro\xffxy:3128"));
  // The variable set in the real environment is absent, which shows capture read only the swapped
  // array.
  EXPECT_EQ(captured.get("CORVANE_TEST_PLAIN"), std::nullopt);

  const auto env = read_proxy_env(pairs);
  ASSERT_TRUE(env.has_value());
  // The repaired value is refused by the address parser and kept, masked, as rejected.
  ASSERT_EQ(env->rejected.size(), 1u);
  EXPECT_EQ(env->rejected[0].redacted_input, "http://pro\uFFFDxy:3128");
  EXPECT_EQ(env->rejected[0].source, Origin::environment_variable("http_proxy"));
  // The rejected http_proxy leaves no http entry, so only the https one remains.
  ASSERT_EQ(env->per_scheme.size(), 1u);
  const ProxyEndpoint* e = env->per_scheme.at(ProxyKind::Https).endpoint();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->port, 8443);
  EXPECT_EQ(env->bypass.patterns.size(), 1u);
}

// No fixture is needed because only the environ pointer changes, and it is restored.
TEST(ProcessEnvBlock, DuplicateDefinitionsInTheRealEnvironment) {
  char first[] = "CORVANE_TEST_DUP=first";
  char second[] = "CORVANE_TEST_DUP=second";
  char proxy1[] = "http_proxy=first.example:1";
  char proxy2[] = "http_proxy=second.example:2";
  // The duplicates interleave, so first-wins cannot be mistaken for last-wins.
  char* block[] = {first, proxy1, second, proxy2, nullptr};
  char** saved = environ;
  environ = block;
  const SystemEnv captured = SystemEnv::capture();
  const std::vector<EnvVar> pairs = process_env_pairs();
  environ = saved;

  EXPECT_EQ(captured.get("CORVANE_TEST_DUP"), std::optional<std::string>("first"));
  const auto env = read_proxy_env(pairs);
  ASSERT_TRUE(env.has_value());
  // The pairs hold both http_proxy entries, and read_proxy_env uses the first one, port 1.
  const ProxyEndpoint* e = env->per_scheme.at(ProxyKind::Http).endpoint();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->host, Host{std::string("first.example")});
  EXPECT_EQ(e->port, 1);
}

}  // namespace
}  // namespace corvane
