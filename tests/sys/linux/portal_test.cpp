/*
 * Tests reading the proxy through the desktop portal's ProxyResolver. portal_answer_setting turns
 * one probe's list of proxy URIs into a ProxySetting, and the helper run with "portal" is driven
 * against a test session bus that answers each probe URI as told. The bus tests check that probes
 * are asked in a fixed order (http, https, ftp, socks, none) and that the first unusable answer or
 * failed call stops the probing. Failures come out as a Sandboxed error, whose text sandboxed()
 * takes apart into sandbox, cause and detail.
 */
#include "sys/linux/portal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sys/linux/bus_fixture.h"

namespace corvane {
namespace {

using testing::config_text;
using testing::Environment;
using testing::error_text;
using testing::run_helper;
using testing::SessionBus;

// Every Sandboxed error text ends with this tail; sandboxed() checks for it and strips it before
// splitting the rest.
const std::string kTail =
    "; GSettings cannot be trusted here because GLib would answer from the keyfile backend with the schema "
    "default mode='none'";

ProxyEndpoint ep(std::string_view text, std::uint16_t default_port = 80) {
  return *ProxyEndpoint::parse(text, default_port);
}

TEST(PortalAnswer, TheFirstNonBlankEntryDecides) {
  struct Case {
    std::vector<std::string> answer;
    std::expected<ProxySetting, Error> expected;
  };
  ProxyEndpoint ftp = ep("proxy:2121");
  // This makes sure the FTP case's expected value really carries no scheme.
  ASSERT_FALSE(ftp.scheme_hint.has_value());
  const std::vector<Case> cases = {
      {{}, ProxySetting::disabled()},
      {{" ", "\t"}, ProxySetting::disabled()},
      {{"direct://"}, ProxySetting::disabled()},
      {{" direct://\u3000"}, ProxySetting::disabled()},
      {{"http://proxy:3128", "socks5://s:1080"}, ProxySetting::use(ep("http://proxy:3128"))},
      {{"  ", "socks5://s:1080", "direct://"}, ProxySetting::use(ep("socks5://s:1080"))},
      {{"direct://", "http://proxy:3128"}, ProxySetting::disabled()},
      // The ftp scheme is dropped in any case; the address then has no scheme.
      {{"FTP://proxy:2121"}, ProxySetting::use(ftp)},
      {{"ftp://proxy"}, ProxySetting::use(ep("proxy:80"))},
      {{"proxy"}, ProxySetting::use(ep("proxy:80"))},
      {{"https://user:pw@proxy"}, ProxySetting::use(ep("https://user:pw@proxy"))},
      {{"DIRECT://"}, std::unexpected(Error(errors::UnsupportedProxyScheme{"direct"}))},
      {{"gopher://g"}, std::unexpected(Error(errors::UnsupportedProxyScheme{"gopher"}))},
      {{"xftp://proxy"}, std::unexpected(Error(errors::UnsupportedProxyScheme{"xftp"}))},
  };
  for (const Case& c : cases) {
    auto got = portal_answer_setting(c.answer);
    EXPECT_EQ(got, c.expected) << (c.answer.empty() ? "(empty)" : c.answer.front()) << " -> "
                               << (got ? debug_string(*got) : debug_string(got.error()));
  }
  // A malformed address gives InvalidProxyServer rather than a scheme error.
  auto bad = portal_answer_setting(std::vector<std::string>{"http://[proxy"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().get<errors::InvalidProxyServer>(), nullptr) << debug_string(bad.error());
}

TEST(PortalAnswer, ProbeUris) {
  std::vector<std::string> uris;
  for (const PortalProbe& p : kPortalProbes) uris.push_back(portal_probe_uri(p));
  EXPECT_EQ(uris, (std::vector<std::string>{"http://corvane-probe.invalid/", "https://corvane-probe.invalid/",
                                            "ftp://corvane-probe.invalid/", "socks://corvane-probe.invalid/",
                                            "none://corvane-probe.invalid/"}));
}

// bus.asked() is compared with a prefix of this list to show where the probing stopped.
const std::vector<std::string> kAllProbes = {"http://corvane-probe.invalid/", "https://corvane-probe.invalid/",
                                             "ftp://corvane-probe.invalid/", "socks://corvane-probe.invalid/",
                                             "none://corvane-probe.invalid/"};

// The bypass rules a portal-derived manual configuration is expected to carry: every option off
// and implicit bypass Empty.
BypassRules portal_rules() {
  BypassRules r;
  r.exclude_simple_hostnames = false;
  r.reversed_exceptions = false;
  r.require_explicit_port = false;
  r.implicit = ImplicitBypass::Empty;
  r.ipv4_mapped_as_ipv4 = false;
  r.strip_trailing_dot = false;
  return r;
}

std::string portal_config(const ProxyMode& mode) { return config_text(mode, {{Source::Portal, mode}}); }

// Points the helper at the test bus by setting DBUS_SESSION_BUS_ADDRESS on top of the inherited
// environment.
Environment bus_env(const SessionBus& bus) {
  Environment env = Environment::inherited();
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  return env;
}

TEST(PortalBus, AnswersPerProbe) {
  const auto D = ProxySetting::disabled();
  struct Case {
    std::string name;
    std::vector<std::string> answers;
    std::string expected;
  };
  // Answers take the form "probe=entries", with entries split on |. With no answers at all the
  // result is direct. Once any probe gives a proxy, the result is manual, and probes left
  // unanswered, with an empty list ("https=") or with a blank one ("none= ") are disabled.
  const std::vector<Case> cases = {
      {"direct everywhere", {}, portal_config(ProxyMode::direct())},
      {"an http proxy",
       {"http=http://proxy:3128"},
       portal_config(ProxyMode::manual({{ProxyKind::Http, ProxySetting::use(ep("http://proxy:3128"))},
                                        {ProxyKind::Https, D},
                                        {ProxyKind::Ftp, D},
                                        {ProxyKind::Socks, D},
                                        {ProxyKind::All, D}},
                                       portal_rules()))},
      {"ftp, socks, an empty list and a blank first entry",
       {"ftp=FTP://proxy:2121", "socks=  |socks5://s:1080|direct://", "https=", "none= "},
       portal_config(ProxyMode::manual({{ProxyKind::Http, D},
                                        {ProxyKind::Https, D},
                                        {ProxyKind::Ftp, ProxySetting::use(ep("proxy:2121"))},
                                        {ProxyKind::Socks, ProxySetting::use(ep("socks5://s:1080"))},
                                        {ProxyKind::All, D}},
                                       portal_rules()))},
  };
  for (const Case& c : cases) {
    SessionBus bus;
    bus.start_portal(c.answers);
    EXPECT_EQ(run_helper({"portal", "snap"}, bus_env(bus)), c.expected) << c.name;
    EXPECT_EQ(bus.asked(), kAllProbes) << c.name;
  }
}

TEST(PortalBus, AnUnusableAnswerEndsTheReadingWithTheParserError) {
  struct Case {
    std::string answer;
    Error error;
    std::ptrdiff_t probes_asked;
  };
  const std::vector<Case> cases = {
      {"none=gopher://g", Error(errors::UnsupportedProxyScheme{"gopher"}), 5},
      {"http=DIRECT://", Error(errors::UnsupportedProxyScheme{"direct"}), 1},
  };
  for (const Case& c : cases) {
    SessionBus bus;
    bus.start_portal({c.answer});
    EXPECT_EQ(run_helper({"portal", "flatpak"}, bus_env(bus)), error_text(c.error)) << c.answer;
    EXPECT_EQ(bus.asked(), std::vector<std::string>(kAllProbes.begin(), kAllProbes.begin() + c.probes_asked));
  }
  SessionBus bus;
  bus.start_portal({"https=http://[proxy"});
  EXPECT_TRUE(run_helper({"portal", "flatpak"}, bus_env(bus)).starts_with("error: InvalidProxyServer"));
}

// The Sandboxed error of a failed call, taken apart: the sandbox, and the reason's cause
// and detail.
struct Failure {
  std::string sandbox;
  std::string cause;
  std::string detail;
};

// Expects output like "error: Sandboxed {...}\ntext: running inside a Snap sandbox: cause
// (detail)" plus the tail and a newline. The 24 skipped characters are "\ntext: running inside a
// ", and the 10 after colon are " sandbox: ".
std::optional<Failure> sandboxed(const std::string& out) {
  // error: Sandboxed { ... }\ntext: running inside a {} sandbox: {cause} ({detail}){tail}\n
  auto text_at = out.find("\ntext: running inside a ");
  if (!out.starts_with("error: Sandboxed {") || text_at == std::string::npos) return std::nullopt;
  std::string text = out.substr(text_at + 24);
  if (!text.ends_with(kTail + "\n")) return std::nullopt;
  // Drops the tail and its newline, leaving text that ends in the detail's closing parenthesis.
  text.resize(text.size() - kTail.size() - 1);
  auto colon = text.find(" sandbox: ");
  auto open = text.find(" (");
  if (colon == std::string::npos || open == std::string::npos || !text.ends_with(")")) return std::nullopt;
  // The detail runs from after " (" to before the final ")", so three characters are dropped: two
  // at the front and one at the end.
  return Failure{text.substr(0, colon), text.substr(colon + 10, open - colon - 10),
                 text.substr(open + 2, text.size() - open - 3)};
}

TEST(PortalBus, FailedCallsAreSandboxedAndStopTheProbes) {
  struct Case {
    std::string name;
    std::vector<std::string> answers;  // none: no portal on the bus
    std::string failed_probe;
    std::string detail_prefix;
  };
  const std::vector<Case> cases = {
      {"an error reply",
       {"https=!error"},
       "https://corvane-probe.invalid/",
       // The message's control characters are replaced.
       "GDBus.Error:org.freedesktop.portal.Error.Failed: lookup.failed. here"},
      {"a reply of another type", {"ftp=!wrong-type"}, "ftp://corvane-probe.invalid/", ""},
      {"no portal on the bus", {"-"}, "http://corvane-probe.invalid/",
       "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "},
  };
  for (const Case& c : cases) {
    SessionBus bus;
    // A "-" answer list means no portal is started, and then the bus records no probes, so asked()
    // is checked only when a portal runs.
    const bool with_portal = c.answers != std::vector<std::string>{"-"};
    if (with_portal) bus.start_portal(c.answers);
    const std::string out = run_helper({"portal", "snap"}, bus_env(bus));
    auto f = sandboxed(out);
    ASSERT_TRUE(f.has_value()) << c.name << ": " << out;
    EXPECT_EQ(f->sandbox, "Snap");
    EXPECT_EQ(f->cause, "the ProxyResolver portal call failed for " + c.failed_probe) << c.name;
    EXPECT_TRUE(f->detail.starts_with(c.detail_prefix)) << c.name << ": " << f->detail;
    EXPECT_FALSE(f->detail.empty());
    // Probing stops at the failed probe, so the asked list ends with it.
    if (with_portal) {
      auto last = std::ranges::find(kAllProbes, c.failed_probe);
      EXPECT_EQ(bus.asked(), std::vector<std::string>(kAllProbes.begin(), last + 1)) << c.name;
    }
  }
}

TEST(PortalBus, APortalThatNeverAnswersTimesOutAfterFiveSeconds) {
  SessionBus bus;
  bus.start_portal({"https=!hang"});
  const auto start = std::chrono::steady_clock::now();
  const std::string out = run_helper({"portal", "flatpak-dconf"}, bus_env(bus));
  const auto waited = std::chrono::steady_clock::now() - start;
  auto f = sandboxed(out);
  ASSERT_TRUE(f.has_value()) << out;
  EXPECT_EQ(f->sandbox, "Flatpak");
  EXPECT_EQ(f->cause, "the ProxyResolver portal call failed for https://corvane-probe.invalid/");
  EXPECT_EQ(bus.asked(), std::vector<std::string>(kAllProbes.begin(), kAllProbes.begin() + 2));
  // A timer never fires early, however busy the machine.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

// An answer 15 s after the call is one the bus library's 25 s default would still take:
// the call's own limit is what gives up on it.
TEST(PortalBus, AnAnswerLaterThanFiveSecondsIsNotWaitedFor) {
  SessionBus bus;
  bus.start_portal({"https=!late"});
  const std::string out = run_helper({"portal", "flatpak-dconf"}, bus_env(bus));
  auto f = sandboxed(out);
  ASSERT_TRUE(f.has_value()) << out;
  EXPECT_EQ(f->cause, "the ProxyResolver portal call failed for https://corvane-probe.invalid/");
  EXPECT_EQ(bus.asked(), std::vector<std::string>(kAllProbes.begin(), kAllProbes.begin() + 2));
}

// Two unreachable setups. One address names a socket that does not exist in an empty directory.
// The other has no address, no DISPLAY, and a runtime directory pointing at the empty directory.
// Both must give the cause "the session bus is not reachable".
TEST(PortalBus, NoSessionBus) {
  testing::TempDir empty;
  Environment nowhere = Environment::inherited();
  nowhere.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (std::filesystem::path(empty.path()) / "no-bus-here").string());
  // Without an address GLib looks for a bus socket in the runtime directory.
  Environment unset = Environment::inherited();
  unset.unset("DBUS_SESSION_BUS_ADDRESS").unset("DISPLAY").set("XDG_RUNTIME_DIR", empty.path());
  for (const Environment* env : {&nowhere, &unset}) {
    const std::string out = run_helper({"portal", "snap"}, *env);
    auto f = sandboxed(out);
    ASSERT_TRUE(f.has_value()) << out;
    EXPECT_EQ(f->sandbox, "Snap");
    EXPECT_EQ(f->cause, "the session bus is not reachable");
    EXPECT_FALSE(f->detail.empty());
  }
}

// With GLib hidden the helper fails before reaching the bus: snap and flatpak give the same error
// under their capitalized names, and the bus records no probe.
TEST(PortalBus, WithoutGlibThereIsNoClient) {
  SessionBus bus;
  bus.start_portal({"http=http://proxy:3128"});
  Environment env = bus_env(bus);
  testing::hide_glib(env);
  for (const std::string sandbox : {"snap", "flatpak"}) {
    const std::string name = sandbox == "snap" ? "Snap" : "Flatpak";
    EXPECT_EQ(run_helper({"portal", sandbox}, env),
              error_text(Error::sandboxed(name, "GLib is not loadable",
                                          "there is no D-Bus client to reach the portal with")));
  }
  EXPECT_TRUE(bus.asked().empty());
}

// Shows the full text layout that sandboxed() parses, sandbox, cause and parenthesized detail
// followed by the tail, and the code ERR_SANDBOXED.
TEST(PortalBus, SandboxedReasonText) {
  Error e = Error::sandboxed("Flatpak", "GLib is not loadable", "there is no D-Bus client to reach the portal with");
  EXPECT_EQ(e.to_string(),
            "running inside a Flatpak sandbox: GLib is not loadable (there is no D-Bus client to reach the portal "
            "with); GSettings cannot be trusted here because GLib would answer from the keyfile backend with the "
            "schema default mode='none'");
  EXPECT_EQ(e.code(), "ERR_SANDBOXED");
}

}  // namespace
}  // namespace corvane
