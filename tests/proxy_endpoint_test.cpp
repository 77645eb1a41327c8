#include "proxy_endpoint.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

ProxyEndpoint endpoint(std::optional<ProxyAuth> auth = std::nullopt) {
  return ProxyEndpoint{ProxyScheme::Socks5, Host{std::string("proxy")}, 1080, std::move(auth)};
}

TEST(ProxyAuth, CreateCopiesNameAndSetsPasswordState) {
  const ProxyAuth with = ProxyAuth::create("alice", "s3cret");
  EXPECT_EQ(with.username, "alice");
  EXPECT_EQ(with.password.state, PasswordState::Present);
  EXPECT_EQ(with.password.text, "s3cret");

  const ProxyAuth empty_password = ProxyAuth::create("alice", "");
  EXPECT_EQ(empty_password.password.state, PasswordState::Present);
  EXPECT_EQ(empty_password.password.text, "");

  const ProxyAuth without = ProxyAuth::create("bob", std::nullopt);
  EXPECT_EQ(without.username, "bob");
  EXPECT_EQ(without.password.state, PasswordState::Absent);
}

TEST(PasswordState, Names) {
  EXPECT_EQ(to_string(PasswordState::Present), "Present");
  EXPECT_EQ(to_string(PasswordState::Absent), "Absent");
  EXPECT_EQ(to_string(PasswordState::NotRead), "NotRead");
}

TEST(Password, TextCountsOnlyWhenPresent) {
  EXPECT_EQ(Password::present("a"), Password::present("a"));
  EXPECT_NE(Password::present("a"), Password::present("b"));
  EXPECT_EQ((Password{PasswordState::Absent, "x"}), (Password{PasswordState::Absent, "y"}));
  EXPECT_EQ((Password{PasswordState::NotRead, "x"}), Password::not_read());
  EXPECT_NE(Password::absent(), Password::not_read());
  EXPECT_NE(Password::present(""), Password::absent());
}

TEST(ProxyEndpoint, EqualityComparesEveryField) {
  const ProxyEndpoint base = endpoint(ProxyAuth::create("u", "p"));
  EXPECT_EQ(base, endpoint(ProxyAuth::create("u", "p")));

  ProxyEndpoint other = base;
  other.scheme_hint = std::nullopt;
  EXPECT_NE(base, other);
  other = base;
  other.scheme_hint = ProxyScheme::Socks5h;
  EXPECT_NE(base, other);
  other = base;
  other.host = Host{std::string("proxy2")};
  EXPECT_NE(base, other);
  other = base;
  other.port = 1081;
  EXPECT_NE(base, other);
  other = base;
  other.auth = std::nullopt;
  EXPECT_NE(base, other);
  other = base;
  other.auth->username = "v";
  EXPECT_NE(base, other);
  other = base;
  other.auth->password = Password::present("q");
  EXPECT_NE(base, other);
  other = base;
  other.auth->password = Password::not_read();
  EXPECT_NE(base, other);

  EXPECT_EQ(endpoint(), endpoint());
  ProxyEndpoint a = endpoint(ProxyAuth{"u", Password{PasswordState::NotRead, "stale"}});
  ProxyEndpoint b = endpoint(ProxyAuth{"u", Password::not_read()});
  EXPECT_EQ(a, b);
}

TEST(ProxyEndpoint, CopyIsIndependent) {
  const ProxyEndpoint original = endpoint(ProxyAuth::create("u", "p"));
  ProxyEndpoint copy = original;
  copy.auth->password.text = "changed";
  std::get<std::string>(copy.host.value) += "x";
  EXPECT_EQ(original.auth->password.text, "p");
  EXPECT_EQ(std::get<std::string>(original.host.value), "proxy");
}

TEST(ProxyEndpoint, DebugRenderingNeverShowsThePassword) {
  struct Case {
    std::optional<ProxyAuth> auth;
    std::string_view expected_auth;
  } cases[] = {
      {std::nullopt, "None"},
      {ProxyAuth::create("alice", "s3cret"), R"(Some(ProxyAuth { username: "alice", password: Some("***") }))"},
      {ProxyAuth::create("alice", ""), R"(Some(ProxyAuth { username: "alice", password: Some("***") }))"},
      {ProxyAuth::create("alice", std::nullopt), R"(Some(ProxyAuth { username: "alice", password: None }))"},
      {ProxyAuth{"alice", Password{PasswordState::NotRead, "s3cret"}},
       R"(Some(ProxyAuth { username: "alice", password: None }))"},
      // A user name that itself holds a separator shows only what precedes it.
      {ProxyAuth::create("alice:s3cret", std::nullopt), R"(Some(ProxyAuth { username: "alice:***", password: None }))"},
      {ProxyAuth::create("alice:s3:cret", "x"), R"(Some(ProxyAuth { username: "alice:***", password: Some("***") }))"},
      {ProxyAuth::create("alice%3as3cret%ff", std::nullopt),
       R"(Some(ProxyAuth { username: "alice:***", password: None }))"},
      {ProxyAuth::create(":s3cret", std::nullopt), R"(Some(ProxyAuth { username: ":***", password: None }))"},
      {ProxyAuth::create("a\"b\n", std::nullopt), R"(Some(ProxyAuth { username: "a\"b\n", password: None }))"},
  };
  for (const Case& c : cases) {
    const std::string text = debug_string(endpoint(c.auth));
    EXPECT_EQ(text, std::string(R"(ProxyEndpoint { scheme_hint: Some(Socks5), host: Domain("proxy"), port: 1080, auth: )") +
                        std::string(c.expected_auth) + " }");
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3"), std::string::npos) << text;
  }

  const ProxyEndpoint bare{std::nullopt, Host{Ipv4Addr{0x7f000001}}, 0, std::nullopt};
  EXPECT_EQ(debug_string(bare), "ProxyEndpoint { scheme_hint: None, host: Ipv4(127.0.0.1), port: 0, auth: None }");
}

}  // namespace
}  // namespace corvane
