#include "pac/pac_result.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host.h"
#include "util/sanitize.h"

namespace corvane::pac {
namespace {

// "Http a:8080 (Http)" per step, "; " between steps; "error: <text>" for a failure.
std::string show(const std::expected<std::vector<RouteStep>, Error>& r) {
  if (!r) {
    const auto* invalid = r.error().get<errors::PacInvalidResult>();
    return invalid != nullptr ? "error: " + invalid->result : "other error: " + debug_string(r.error());
  }
  std::string out;
  for (const RouteStep& s : *r) {
    if (!out.empty()) out += "; ";
    out += debug_name(s.kind);
    if (!s.endpoint) continue;
    const ProxyEndpoint& e = *s.endpoint;
    out += " " + to_string(e.host) + ":" + std::to_string(e.port);
    out += " (" + std::string(e.scheme_hint ? debug_name(*e.scheme_hint) : "no hint") + ")";
    if (e.auth) out += " with credentials";
  }
  return out;
}

struct Case {
  std::string_view text;
  std::string_view steps;
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(show(parse_pac_result(c.text)), c.steps) << "result text: " << c.text;
  }
}

TEST(PacResult, KeywordsPortsAndHints) {
  expect_cases({
      {"PROXY a:8080; DIRECT", "Http a:8080 (Http); Direct"},
      {"proxy a", "Http a:80 (Http)"},
      {"Http a", "Http a:80 (Http)"},
      {"HTTPS a", "Https a:443 (Https)"},
      {"SOCKS a", "Socks4 a:1080 (Socks4)"},
      {"socks4 a", "Socks4 a:1080 (Socks4)"},
      {"SOCKS5 a", "Socks5 a:1080 (Socks5h)"},
      {"SOCKS5 a:9050", "Socks5 a:9050 (Socks5h)"},
      {"DIRECT", "Direct"},
      {"direct", "Direct"},
      {"PROXY Proxy.EXAMPLE:3128", "Http proxy.example:3128 (Http)"},
      {"PROXY 10.0.0.1:3128", "Http 10.0.0.1:3128 (Http)"},
      {"PROXY [::1]:3128", "Http [::1]:3128 (Http)"},
      {"HTTPS [2001:db8::1]", "Https [2001:db8::1]:443 (Https)"},
  });
}

TEST(PacResult, ExplicitPortZeroTakesTheKeywordDefault) {
  expect_cases({
      {"PROXY a:0", "Http a:80 (Http)"},
      {"HTTPS a:0", "Https a:443 (Https)"},
      {"SOCKS5 a:0", "Socks5 a:1080 (Socks5h)"},
  });
}

TEST(PacResult, CredentialsAreDropped) {
  expect_cases({
      {"PROXY user:secret@a:8080", "Http a:8080 (Http)"},
      {"SOCKS5 user@a", "Socks5 a:1080 (Socks5h)"},
      {"PROXY us:p@ss@a:1", "Http a:1 (Http)"},
  });
}

TEST(PacResult, UnusableEntriesAreSkipped) {
  // Each entry is followed by DIRECT, so a skipped entry leaves exactly "Direct".
  for (const std::string_view entry : {
           "DIRECT x",
           "PROXY",
           "PROXY a b",
           "PROXY http://a:80",
           "PROXY a/b",
           "PROXY a:80/",
           "PROXY a#b",
           "PROXY a?b",
           "PROXY a\vb",           // vertical tab: not a word separator, but white space
           "PROXY a\u00a0b",       // no-break space
           "PROXY a\u3000",        // ideographic space
           "PROXY a:99999",        // the address parser refuses it
           "PROXY a:",             // an empty port
           "PROXY \xff:80",        // not UTF-8
           "SOCKS4A a",
           "SOCKS5H a",
           "PROXI a",
           "PROXY\u00a0a",         // one word, not a keyword
           "PROXY:a",
       }) {
    const std::string text = std::string(entry) + "; DIRECT";
    EXPECT_EQ(show(parse_pac_result(text)), "Direct") << "entry: " << entry;
  }
}

TEST(PacResult, SeparatorsAndWhiteSpace) {
  expect_cases({
      {"PROXY a:1\nDIRECT", "Http a:1 (Http); Direct"},
      {"PROXY a:1\rDIRECT", "Http a:1 (Http); Direct"},
      {"PROXY a:1\r\nSOCKS b;;DIRECT;", "Http a:1 (Http); Socks4 b:1080 (Socks4); Direct"},
      {"\t PROXY\t\f a:1 \f;  DIRECT  ", "Http a:1 (Http); Direct"},
      {";;;PROXY a:1", "Http a:1 (Http)"},
  });
}

TEST(PacResult, RepeatsAreDroppedAndTheFirstKeepsItsPlace) {
  expect_cases({
      {"PROXY a:1; ; PROXY a:1; DIRECT; DIRECT", "Http a:1 (Http); Direct"},
      {"DIRECT; PROXY a; DIRECT; HTTP a:80", "Direct; Http a:80 (Http)"},
      {"SOCKS a; SOCKS4 a:1080", "Socks4 a:1080 (Socks4)"},
      {"PROXY user:pw@a:1; PROXY a:1", "Http a:1 (Http)"},
      // Different kinds or ports are different steps.
      {"PROXY a:1; HTTPS a:1; PROXY a:2", "Http a:1 (Http); Https a:1 (Https); Http a:2 (Http)"},
  });
}

TEST(PacResult, AtMost64StepsAndLaterEntriesAreNotRead) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "PROXY p" + std::to_string(i) + ";";
  const auto steps = parse_pac_result(text);
  ASSERT_TRUE(steps) << show(steps);
  ASSERT_EQ(steps->size(), kMaxPacResultSteps);
  for (std::size_t i = 0; i < steps->size(); ++i) {
    EXPECT_EQ(to_string((*steps)[i].endpoint->host), "p" + std::to_string(i));
  }

  // Repeats do not count toward the limit.
  std::string repeated;
  for (int i = 0; i < 63; ++i) repeated += "PROXY p" + std::to_string(i) + "; PROXY p0; ";
  repeated += "DIRECT; PROXY late";
  const auto with_repeats = parse_pac_result(repeated);
  ASSERT_TRUE(with_repeats) << show(with_repeats);
  ASSERT_EQ(with_repeats->size(), 64u);
  EXPECT_EQ(with_repeats->back(), RouteStep::direct());
}

TEST(PacResult, NoUsableEntryIsAnErrorHoldingTheText) {
  expect_cases({
      {"", "error: "},
      {"undefined", "error: undefined"},
      {"null", "error: null"},
      {"42", "error: 42"},
      {"PROXY; DIRECT x; PROXY a/b", "error: PROXY; DIRECT x; PROXY a/b"},
      {";;\n", "error: ;;."},
      {"PROXY\x01", "error: PROXY."},
  });
  const auto r = parse_pac_result("nothing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "ERR_PAC_INVALID_RESULT");
}

TEST(PacResult, ErrorTextIsMaskedAndCut) {
  const std::string_view with_credentials = "PROXY http://user:secret@proxy:80/";
  const auto masked = parse_pac_result(with_credentials);
  ASSERT_FALSE(masked);
  const std::string& shown = masked.error().get<errors::PacInvalidResult>()->result;
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_EQ(shown, sanitize_message(with_credentials));

  const std::string long_text(300, 'x');
  const auto cut = parse_pac_result(long_text);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().get<errors::PacInvalidResult>()->result, std::string(256, 'x') + "\u2026");
}

}  // namespace
}  // namespace corvane::pac
