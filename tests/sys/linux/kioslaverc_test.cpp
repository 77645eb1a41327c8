#include "sys/linux/kioslaverc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "env_block.h"
#include "temp_dir.h"
#include "util/redact.h"
#include "util/url.h"

namespace corvane {
namespace {

using testing::env_of;
using testing::TempDir;
using Env = std::vector<std::string>;
using Result = std::expected<StoreResult, Error>;
using K = ProxyKind;

// The "Proxy Settings" group holding `lines`, read from memory and interpreted.
Result interpret_lines(const std::string& lines, const Env& env = {}) {
  const KioslavercText files[] = {{"/mem/kioslaverc", "[Proxy Settings]\n" + lines + "\n"}};
  auto scan = scan_kioslaverc_texts(files);
  if (!scan) return std::unexpected(scan.error());
  return kioslaverc_store_result(*scan, env_of(env));
}

std::string shown(const Result& r) { return r ? debug_string(*r) : debug_string(r.error()); }

ProxyEndpoint ep(std::string host, std::uint16_t port, std::optional<ProxyScheme> hint = std::nullopt) {
  return ProxyEndpoint{hint, Host{std::move(host)}, port, std::nullopt};
}

ProxyEndpoint ep6(std::string_view addr, std::uint16_t port, std::optional<ProxyScheme> hint = std::nullopt) {
  return ProxyEndpoint{hint, Host{*parse_ipv6(addr)}, port, std::nullopt};
}

RejectedValue kio_rejected(DiagnosticKind kind, std::string key, std::string_view input,
                           std::optional<ProxyKind> scheme) {
  return RejectedValue{kind, Origin::kioslaverc(std::move(key)), redact(input), scheme};
}

// The rules of a list read from kioslaverc: no implicit set, no address folding.
BypassRules kio_rules(BypassRules r = BypassRules::for_dialect(BypassDialect::Kioslaverc), bool reversed = false) {
  r.implicit = ImplicitBypass::Empty;
  r.ipv4_mapped_as_ipv4 = false;
  r.strip_trailing_dot = false;
  r.reversed_exceptions = reversed;
  return r;
}

ProxyMode manual(PerScheme per_scheme, std::vector<RejectedValue> rejected = {}, BypassRules rules = kio_rules()) {
  return ProxyMode::with_rejected(ProxyMode::manual(std::move(per_scheme), std::move(rules)), std::move(rejected));
}

ProxyMode pac(std::string_view url) { return ProxyMode::pac(*Url::parse(url)); }

StoreResult found(ProxyMode mode, Source source = Source::Kioslaverc) {
  return StoreResult::found(source, std::move(mode));
}

struct Case {
  const char* name;
  std::string lines;
  Env env;
  Result expected;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Result got = interpret_lines(c.lines, c.env);
    EXPECT_EQ(got, c.expected) << c.name << "\n  got:      " << shown(got) << "\n  expected: " << shown(c.expected);
  }
}

TEST(InterpretKioslaverc, StoreWithoutAMode) {
  run({
      {"no ProxyType", "httpProxy=h:1", {}, StoreResult::unconfigured()},
      {"ProxyType deleted", "ProxyType=1\nProxyType[$d]", {}, StoreResult::unconfigured()},
      {"ProxyType empty", "ProxyType=", {}, found(ProxyMode::direct())},
      {"ProxyType only in another group", "[Other]\nProxyType=1", {}, StoreResult::unconfigured()},
  });

  const KioslavercText none[] = {{"/mem/kioslaverc", "[General]\nProxyType=1\n"}};
  EXPECT_EQ(kioslaverc_store_result(*scan_kioslaverc_texts(none), env_of({})), Result(StoreResult::unconfigured()));
  EXPECT_EQ(kioslaverc_store_result(KioslavercScan{}, env_of({})), Result(StoreResult::missing()));
}

TEST(InterpretKioslaverc, ProxyTypeChoosesTheMode) {
  const std::string keys = "httpProxy=h:1\nProxy Config Script=http://wpad.example/p.pac\n";
  const StoreResult manual_h = found(manual({{K::Http, ProxySetting::use(ep("h", 1))}}));
  const StoreResult pac_p = found(pac("http://wpad.example/p.pac"));
  const StoreResult direct = found(ProxyMode::direct());
  const struct {
    const char* type;
    StoreResult expected;
  } cases[] = {
      {"0", direct},
      {"1", manual_h},
      {"+1", manual_h},
      {"01", manual_h},
      {"\t1\f", manual_h},
      {" 2 ", pac_p},
      {"3", found(ProxyMode::wpad_auto_detect())},
      {"4", found(ProxyMode::direct(), Source::KioslavercEnv)},  // "h:1" names no variable
      {"-0", direct},
      {"-1", direct},
      {"5", direct},
      {"1x", direct},
      {"1 1", direct},
      {"+", direct},
      {"-", direct},
      {"+-1", direct},
      {"++1", direct},
      {"0x1", direct},
      {"\u0661", direct},  // ARABIC-INDIC DIGIT ONE
      {"9223372036854775807", direct},
      {"9223372036854775808", direct},
      {"-9223372036854775809", direct},
      {"18446744073709551617", direct},
      {"one", direct},
  };
  for (const auto& c : cases) {
    const Result got = interpret_lines("ProxyType=" + std::string(c.type) + "\n" + keys);
    EXPECT_EQ(got, Result(c.expected)) << "ProxyType=" << c.type << ": " << shown(got);
  }
}

TEST(InterpretKioslaverc, Manual) {
  const RejectedValue bad_port_word =
      kio_rejected(DiagnosticKind::InvalidProxyEndpoint, "httpProxy", "proxy.example port", K::Http);
  const RejectedValue bad_socks = kio_rejected(DiagnosticKind::InvalidProxyEndpoint, "socksProxy", "so cks:1", K::All);
  const RejectedValue expand_http =
      kio_rejected(DiagnosticKind::UnsupportedMapping, "httpProxy", "$PROXY", K::Http);
  const BypassRules lan_reversed = kio_rules(parse_no_proxy_for(".lan, 10.0.0.0/8"), true);
  BypassRules expand_no_proxy = kio_rules();
  expand_no_proxy.rejected.push_back(
      kio_rejected(DiagnosticKind::UnsupportedMapping, "NoProxyFor", "$NO_PROXY", std::nullopt));

  run({
      {"host and port", "ProxyType=1\nhttpProxy=proxy.example:3128", {},
       found(manual({{K::Http, ProxySetting::use(ep("proxy.example", 3128))}}))},
      {"KDE's host blank port form", "ProxyType=1\nhttpProxy=proxy.example 3128", {},
       found(manual({{K::Http, ProxySetting::use(ep("proxy.example", 3128))}}))},
      {"blank port form with Unicode blanks", "ProxyType=1\nhttpProxy=\u00a0proxy.example \u2003 3128\u3000", {},
       found(manual({{K::Http, ProxySetting::use(ep("proxy.example", 3128))}}))},
      {"blank port form with a scheme and a bare IPv6 address", "ProxyType=1\nhttpProxy=http://::1 8080", {},
       found(manual({{K::Http, ProxySetting::use(ep6("::1", 8080, ProxyScheme::Http))}}))},
      {"blank port form with a bracketed IPv6 address", "ProxyType=1\nhttpsProxy=[2001:db8::1] 3128", {},
       found(manual({{K::Https, ProxySetting::use(ep6("2001:db8::1", 3128))}}))},
      {"blank followed by no number is kept and refused", "ProxyType=1\nhttpProxy=proxy.example port", {},
       found(manual({}, {bad_port_word}))},
      {"default ports and the SOCKS scheme",
       "ProxyType=1\nhttpProxy=h\nhttpsProxy=s\nftpProxy=f\nsocksProxy=socks.example", {},
       found(manual({{K::Http, ProxySetting::use(ep("h", 8080))},
                     {K::Https, ProxySetting::use(ep("s", 8080))},
                     {K::Ftp, ProxySetting::use(ep("f", 8080))},
                     {K::Socks, ProxySetting::use(ep("socks.example", 1080, ProxyScheme::Socks5))},
                     {K::All, ProxySetting::use(ep("socks.example", 1080, ProxyScheme::Socks5))}}))},
      {"a written scheme wins over the SOCKS default", "ProxyType=1\nsocksProxy=socks4://s:1081", {},
       found(manual({{K::Socks, ProxySetting::use(ep("s", 1081, ProxyScheme::Socks4))},
                     {K::All, ProxySetting::use(ep("s", 1081, ProxyScheme::Socks4))}}))},
      {"empty keys are disabled without SOCKS", "ProxyType=1\nhttpProxy=h:1\nftpProxy=\nsocksProxy=", {},
       found(manual({{K::Http, ProxySetting::use(ep("h", 1))},
                     {K::Ftp, ProxySetting::disabled()},
                     {K::Socks, ProxySetting::disabled()}}))},
      {"empty keys fall back to a SOCKS proxy", "ProxyType=1\nhttpProxy=\nsocksProxy=s:2", {},
       found(manual({{K::Socks, ProxySetting::use(ep("s", 2, ProxyScheme::Socks5))},
                     {K::All, ProxySetting::use(ep("s", 2, ProxyScheme::Socks5))}}))},
      {"empty keys stay open under an unusable SOCKS value", "ProxyType=1\nhttpProxy=\nsocksProxy=so cks:1", {},
       found(manual({}, {bad_socks}))},
      {"only empty or absent keys: direct, bypass list unread",
       "ProxyType=1\nhttpProxy=\nhttpsProxy=\nNoProxyFor=.lan\nReversedException=true", {}, found(ProxyMode::direct())},
      {"deleted key counts as absent", "ProxyType=1\nhttpProxy=h:1\nhttpProxy[$d]", {}, found(ProxyMode::direct())},
      {"expansion with '$' is refused", "ProxyType=1\nhttpProxy[$e]=$PROXY", {}, found(manual({}, {expand_http}))},
      {"expansion flag without '$' reads the value", "ProxyType=1\nhttpProxy[$e]=h:1", {},
       found(manual({{K::Http, ProxySetting::use(ep("h", 1))}}))},
      {"'$' without the flag is part of the address", "ProxyType=1\nhttpProxy=$PROXY", {},
       found(manual({{K::Http, ProxySetting::use(ep("$proxy", 8080))}}))},
      {"bypass list and reversed exceptions",
       "ProxyType=1\nhttpProxy=h:1\nNoProxyFor=.lan, 10.0.0.0/8\nReversedException=true", {},
       found(manual({{K::Http, ProxySetting::use(ep("h", 1))}}, {}, lan_reversed))},
      {"expanded bypass list is refused inside the rules",
       "ProxyType=1\nhttpProxy=h:1\nNoProxyFor[$e]=$NO_PROXY", {},
       found(manual({{K::Http, ProxySetting::use(ep("h", 1))}}, {}, expand_no_proxy))},
  });
}

TEST(InterpretKioslaverc, ReversedException) {
  const struct {
    const char* value;
    bool reversed;
  } cases[] = {{"FALSE", false}, {"Off", false}, {"no", false},  {"0", false},   {"", false},
               {"2", true},      {"n", true},    {"true", true}, {"yes", true},  {"1", true},
               {"00", true},     {"\\sfalse", true}};
  for (const auto& c : cases) {
    KioslavercGroup g;
    g.insert("ReversedException", std::string(c.value), false);
    EXPECT_EQ(reversed_exception(g.entries), c.reversed) << c.value;
  }
  KioslavercGroup deleted;
  deleted.insert("ReversedException[$d]", std::nullopt, false);
  EXPECT_FALSE(reversed_exception(deleted.entries));
  EXPECT_FALSE(reversed_exception(KioslavercGroup{}.entries));
  // An escaped blank survives the trimming of the value and is compared as stored.
  EXPECT_EQ(interpret_lines("ProxyType=1\nhttpProxy=h:1\nReversedException=\\sfalse"),
            Result(found(manual({{K::Http, ProxySetting::use(ep("h", 1))}}, {}, kio_rules({}, true)))));
}

TEST(InterpretKioslaverc, ValueHelpers) {
  KioslavercGroup g;
  g.insert("a", std::string("x"), false);
  g.insert("empty", std::string(""), false);
  g.insert("gone[$d]", std::nullopt, false);
  g.insert("e[$e]", std::string("$HOME/x"), false);
  g.insert("e2[$e]", std::string("plain"), false);
  g.insert("d", std::string("$HOME"), false);
  EXPECT_EQ(kioslaverc_value(g.entries, "a"), std::optional<std::string_view>("x"));
  EXPECT_EQ(kioslaverc_value(g.entries, "empty"), std::nullopt);
  EXPECT_EQ(kioslaverc_value(g.entries, "gone"), std::nullopt);
  EXPECT_EQ(kioslaverc_value(g.entries, "missing"), std::nullopt);
  EXPECT_TRUE(expands_dollar(g.entries, "e"));
  EXPECT_FALSE(expands_dollar(g.entries, "e2"));
  EXPECT_FALSE(expands_dollar(g.entries, "d"));
  EXPECT_FALSE(expands_dollar(g.entries, "missing"));
}

TEST(InterpretKioslaverc, Pac) {
  BypassRules expand_rules = kio_rules();
  expand_rules.strip_trailing_dot = true;
  const RejectedValue expand_script =
      kio_rejected(DiagnosticKind::UnsupportedMapping, "Proxy Config Script", "$HOME/p.pac", K::All);
  run({
      {"URL", "ProxyType=2\nProxy Config Script=http://wpad.example/proxy.pac", {},
       found(pac("http://wpad.example/proxy.pac"))},
      {"file path with a blank", "ProxyType=2\nProxy Config Script=/etc/proxy config.pac", {},
       found(pac("file:///etc/proxy%20config.pac"))},
      {"file path with kept and encoded bytes", "ProxyType=2\nProxy Config Script=/a/~b-c_d.e!$&'()*+,;=/f%g#h?\u00fc",
       {}, found(pac("file:///a/~b-c_d.e!$&'()*+,;=/f%25g%23h%3F%C3%BC"))},
      {"no script", "ProxyType=2\nProxy Config Script=", {}, found(ProxyMode::direct())},
      {"relative path", "ProxyType=2\nProxy Config Script=proxy.pac", {},
       std::unexpected(Error(errors::InvalidProxyUrl{redact("proxy.pac"), UrlError::RelativeUrlWithoutBase}))},
      {"any unparsable non-path gives the relative-URL error", "ProxyType=2\nProxy Config Script=http://[::1/p.pac",
       {}, std::unexpected(Error(errors::InvalidProxyUrl{redact("http://[::1/p.pac"), UrlError::RelativeUrlWithoutBase}))},
      {"expansion turns the mode into an unusable manual one",
       "ProxyType=2\nProxy Config Script[$e]=$HOME/p.pac", {}, found(manual({}, {expand_script}, expand_rules))},
  });
}

TEST(InterpretKioslaverc, EnvironmentMode) {
  const BypassRules lan = kio_rules(parse_no_proxy_for(".lan"));
  const RejectedValue socks =
      kio_rejected(DiagnosticKind::UnsupportedMapping, "socksProxy", "socksProxy=SOCKS_SERVER", K::All);
  const RejectedValue expand_http = kio_rejected(DiagnosticKind::UnsupportedMapping, "httpProxy", "$P", K::Http);
  const RejectedValue env_bad = RejectedValue{DiagnosticKind::InvalidProxyEndpoint,
                                              Origin::environment_variable("http_proxy"), redact("proxy 3128"), K::Http};
  const auto env_found = [](ProxyMode m) { return found(std::move(m), Source::KioslavercEnv); };
  run({
      {"named variable", "ProxyType=4\nhttpProxy=MY_PROXY", {"MY_PROXY=proxy:3128"},
       env_found(manual({{K::Http, ProxySetting::use(ep("proxy", 3128))}}))},
      {"every row and the bypass variable",
       "ProxyType=4\nhttpProxy=H\nhttpsProxy=S\nftpProxy=F\nNoProxyFor=N\nReversedException=true",
       {"H=h:1", "S=http://s:2", "F=f:3", "N=.lan"},
       env_found(manual({{K::Http, ProxySetting::use(ep("h", 1))},
                         {K::Https, ProxySetting::use(ep("s", 2, ProxyScheme::Http))},
                         {K::Ftp, ProxySetting::use(ep("f", 3))}},
                        {}, lan))},
      {"the environment reader's default port", "ProxyType=4\nhttpProxy=P", {"P=proxy"},
       env_found(manual({{K::Http, ProxySetting::use(ep("proxy", 80))}}))},
      {"no blank port rewrite", "ProxyType=4\nhttpProxy=P", {"P=proxy 3128"}, env_found(manual({}, {env_bad}))},
      {"unset variable", "ProxyType=4\nhttpProxy=MY_PROXY", {"OTHER=x"}, env_found(ProxyMode::direct())},
      {"unset bypass variable", "ProxyType=4\nhttpProxy=P\nNoProxyFor=N", {"P=h:1"},
       env_found(manual({{K::Http, ProxySetting::use(ep("h", 1))}}))},
      {"names are exact", "ProxyType=4\nhttpProxy=my_proxy", {"MY_PROXY=h:1"}, env_found(ProxyMode::direct())},
      {"SOCKS is refused without a lookup", "ProxyType=4\nsocksProxy=SOCKS_SERVER", {"SOCKS_SERVER=s:1"},
       env_found(manual({}, {socks}))},
      {"expansion is refused", "ProxyType=4\nhttpProxy[$e]=$P", {"P=h:1", "$P=h:2"}, env_found(manual({}, {expand_http}))},
      {"reader's refusals come before the rows' ones", "ProxyType=4\nhttpProxy=P\nsocksProxy=SOCKS_SERVER",
       {"P=proxy 3128"}, env_found(manual({}, {env_bad, socks}))},
      {"CGI: a guarded name is read without a request method", "ProxyType=4\nhttpProxy=HTTP_PROXY",
       {"HTTP_PROXY=h:1", "REQUEST_METHOD="}, env_found(manual({{K::Http, ProxySetting::use(ep("h", 1))}}))},
      {"CGI: another name is read", "ProxyType=4\nhttpProxy=MY_PROXY", {"MY_PROXY=h:1", "REQUEST_METHOD=GET"},
       env_found(manual({{K::Http, ProxySetting::use(ep("h", 1))}}))},
      {"CGI: an unset guarded name is skipped", "ProxyType=4\nhttpProxy=HTTP_PROXY", {"REQUEST_METHOD=GET"},
       env_found(ProxyMode::direct())},
      {"CGI: guarded name", "ProxyType=4\nhttpProxy=HTTP_PROXY", {"HTTP_PROXY=h:1", "REQUEST_METHOD=GET"},
       std::unexpected(Error(errors::CgiHttpProxy{"HTTP_PROXY"}))},
      {"CGI: any name beginning with http_", "ProxyType=4\nftpProxy=Http_Foo", {"Http_Foo=h:1", "REQUEST_METHOD=POST"},
       std::unexpected(Error(errors::CgiHttpProxy{"Http_Foo"}))},
      {"CGI: the bypass variable is guarded too", "ProxyType=4\nhttpProxy=P\nNoProxyFor=http_no",
       {"P=h:1", "http_no=.lan", "REQUEST_METHOD=GET"}, std::unexpected(Error(errors::CgiHttpProxy{"http_no"}))},
      {"CGI: rows before the bypass variable", "ProxyType=4\nhttpsProxy=HTTP_S\nNoProxyFor=http_no",
       {"HTTP_S=h:1", "http_no=.lan", "REQUEST_METHOD=GET"}, std::unexpected(Error(errors::CgiHttpProxy{"HTTP_S"}))},
  });
}

TEST(InterpretKioslaverc, NoCredentialInAnyShownText) {
  const std::string secret = "s3cr@t/pw d";
  const std::vector<std::pair<std::string, Env>> inputs = {
      {"ProxyType=1\nhttpProxy=http://alice:" + secret + "@bad host:1", {}},
      {"ProxyType=1\nhttpProxy=alice:" + secret + "@h:99999", {}},
      {"ProxyType=1\nsocksProxy[$e]=$U:" + secret + "@h", {}},
      {"ProxyType=1\nhttpProxy=h:1\nNoProxyFor=alice:" + secret + "@x,[bad", {}},
      {"ProxyType=1\nhttpProxy=h:1\nNoProxyFor[$e]=$X:" + secret + "@x", {}},
      {"ProxyType=2\nProxy Config Script=alice :" + secret + "@host/p.pac", {}},
      {"ProxyType=2\nProxy Config Script[$e]=http://$U:" + secret + "@h/p.pac", {}},
      {"ProxyType=4\nsocksProxy=alice:" + secret + "@h", {}},
      {"ProxyType=4\nhttpProxy=P", {"P=http://alice:" + secret + "@bad host"}},
  };
  for (const auto& [lines, env] : inputs) {
    const Result r = interpret_lines(lines, env);
    const std::string texts = shown(r) + (r ? "" : r.error().to_string());
    EXPECT_EQ(texts.find("s3cr"), std::string::npos) << lines << "\n" << texts;
    EXPECT_EQ(texts.find("pw d"), std::string::npos) << lines << "\n" << texts;
  }
}

// read_kioslaverc over real files: system, XDG_CONFIG_DIRS and user directories.
class ReadKioslaverc : public ::testing::Test {
 protected:
  Env env(Env extra = {}) const {
    extra.push_back("XDG_CONFIG_HOME=" + (tmp_ / "user"));
    extra.push_back("XDG_CONFIG_DIRS=" + (tmp_ / "vendor") + ":" + (tmp_ / "system"));
    return extra;
  }
  Result read(Env extra = {}) const { return read_kioslaverc(env_of(env(std::move(extra)))); }
  void write(const char* dir, const std::string& text) const { tmp_.write(std::string(dir) + "/kioslaverc", text); }

  TempDir tmp_;
};

TEST_F(ReadKioslaverc, MissingUnconfiguredFound) {
  EXPECT_EQ(read(), Result(StoreResult::missing()));
  write("system", "[General]\nk=v\n");
  EXPECT_EQ(read(), Result(StoreResult::unconfigured()));
  write("user", "[Proxy Settings]\nhttpProxy=h:1\n");
  EXPECT_EQ(read(), Result(StoreResult::unconfigured()));
  write("vendor", "[Proxy Settings]\nProxyType=1\n");
  EXPECT_EQ(read(), Result(found(manual({{K::Http, ProxySetting::use(ep("h", 1))}}))));
}

TEST_F(ReadKioslaverc, StackedFilesMergeLocksAndDeletions) {
  write("system", "[Proxy Settings][$i]\nNoProxyFor=.corp\n[Proxy Settings]\nProxyType=1\nhttpProxy=sys:1\n");
  write("vendor", "[Proxy Settings]\nhttpsProxy=vendor:2\nNoProxyFor=.vendor\n");
  write("user", "[Proxy Settings]\nhttpProxy=user:3\nhttpsProxy[$d]\nProxyType=2\n");
  // The system file locked its group: nothing after it counts.
  EXPECT_EQ(read(), Result(found(manual({{K::Http, ProxySetting::use(ep("sys", 1))}}, {},
                                        kio_rules(parse_no_proxy_for(".corp"))))));

  // Only one key locked: the others merge, the user file last.
  write("system", "[Proxy Settings]\nNoProxyFor[$i]=.corp\nProxyType=1\nhttpProxy=sys:1\n");
  write("user", "[Proxy Settings]\nhttpProxy=user:3\nhttpsProxy[$d]\nNoProxyFor=.user\n");
  EXPECT_EQ(read(), Result(found(manual({{K::Http, ProxySetting::use(ep("user", 3))}}, {},
                                        kio_rules(parse_no_proxy_for(".corp"))))));

  write("user", "[Proxy Settings]\nhttpProxy=user:3\nProxyType=4\n");
  // The environment mode reads the values as variable names; ".corp" names none.
  EXPECT_EQ(read({"user:3=env:4"}),
            Result(found(manual({{K::Http, ProxySetting::use(ep("env", 4))}}), Source::KioslavercEnv)));
}

TEST_F(ReadKioslaverc, ReadFailuresAreIoErrors) {
  write("user", "[Proxy Settings]\nProxyType=1\nhttpProxy=h:1\n");
  tmp_.mkdir("vendor/kioslaverc");
  const Result r = read();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "ERR_IO");
  EXPECT_EQ(r.error().to_string(), "reading " + (tmp_ / "vendor/kioslaverc"));
}

TEST_F(ReadKioslaverc, LargeFileFullOfOddLinesStillGivesAMode) {
  const std::string junk[] = {
      "httpProxy[$e=\\x\\q$\n",
      "[Proxy Settings][$i][\n",
      "k\\xZZ=\\xE9\\s\\\n",
      "ftpProxy[$d]\n",
      "  # comment [\n",
      "[Other][x\n",
      "key without value\n",
      "[Proxy Settings]\n",
      "NoProxyFor=a,b,[x,*,\n",
      "httpProxy=http://alice:s3cret@bad host:1\n",
  };
  std::string text = "[Proxy Settings]\nProxyType=1\n";
  constexpr std::size_t kSize = 50u << 20;
  text.reserve(kSize + 200);
  for (std::size_t i = 0; text.size() < kSize; ++i) {
    text += junk[i % std::size(junk)];
    if (i % 1000 == 0) text += "[Proxy Settings]\nkey" + std::to_string(i) + "=v\n";
  }
  text += "[Proxy Settings]\nhttpProxy=h:1\nftpProxy=f:2\nNoProxyFor=.lan\n";
  write("user", text);
  EXPECT_EQ(read(), Result(found(manual({{K::Http, ProxySetting::use(ep("h", 1))},
                                         {K::Ftp, ProxySetting::use(ep("f", 2))}},
                                        {}, kio_rules(parse_no_proxy_for(".lan"))))));
}

// Texts made of the characters that matter to the scanner, in random order: every one is
// either refused by the checks or read into a mode, and a mode never shows the password.
TEST(InterpretKioslavercText, ArbitraryTextsNeverFailOutsideTheirErrors) {
  const std::string pieces[] = {"[", "]", "[$i]", "[$d]", "[$e]", "=", "\\", "\\x", "\\s", "\\q", "$",
                                "\n", "\r\n", " ", "#", "Proxy Settings", "ProxyType", "1", "2", "4",
                                "httpProxy", "socksProxy", "NoProxyFor", "Proxy Config Script", "ReversedException",
                                "http://u:pw0@h:8", "/p", ":", "\x1d", "\xc3\xa9", "\xff", "::1", " 80"};
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int modes = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = round % 2 == 0 ? "[Proxy Settings]\nProxyType=" + std::to_string(round % 5) + "\n" : "";
    const std::size_t n = 1 + next() % 60;
    for (std::size_t i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
    const KioslavercText files[] = {{"/mem/kioslaverc", text}};
    const auto scan = scan_kioslaverc_texts(files);
    if (!scan) {
      EXPECT_NE(scan.error().get<errors::Io>(), nullptr) << text;
      continue;
    }
    const Result r = kioslaverc_store_result(*scan, env_of({"REQUEST_METHOD=GET", "httpProxy=h:1"}));
    if (r) {
      ++modes;
      EXPECT_EQ(debug_string(*r).find("pw0"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(r.error().get<errors::InvalidProxyUrl>() != nullptr ||
                  r.error().get<errors::CgiHttpProxy>() != nullptr)
          << debug_string(r.error());
      EXPECT_EQ(r.error().to_string().find("pw0"), std::string::npos) << text;
    }
  }
  EXPECT_GT(modes, 100);  // the texts reach the interpretation, not only the checks
}

}  // namespace
}  // namespace corvane
