/*
 * Tests how a proxy configuration is built from per-store readings and how an environment layer is
 * merged into one. `from_sources` takes the first entry's mode as effective. `EnvConfig::to_mode`
 * turns a layer into a mode. `layer_env` places that mode before or after the system entries
 * according to `Precedence`, keeps the reading's fallbacks and takes the earlier capture time. The
 * helpers build endpoints, diagnostics, bypass rules and layer variants, and `reading` pins the
 * capture time so results compare exactly. The remaining tests cover `same_settings` and the debug
 * and display strings.
 */
#include "proxy_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// Sets only the host and port; the two optional fields stay empty, so equality in the tests
// depends on those two values alone.
ProxyEndpoint endpoint(std::string host, std::uint16_t port) {
  return ProxyEndpoint{std::nullopt, Host{std::move(host)}, port, std::nullopt};
}

// Builds the diagnostic a layer records for an environment variable whose proxy value could not be
// used, tagged with the proxy kind it was meant for; tests compare it field by field with what
// `to_mode` produces.
RejectedValue env_rejected(std::string variable, std::string text, ProxyKind kind) {
  return RejectedValue{DiagnosticKind::InvalidProxyEndpoint, Origin::environment_variable(std::move(variable)),
                       std::move(text), kind};
}

// Bypass-list diagnostics carry no proxy kind, unlike endpoint diagnostics.
RejectedValue bypass_rejected(std::string text) {
  return RejectedValue{DiagnosticKind::InvalidBypassPattern, Origin::bypass_list(), std::move(text), std::nullopt};
}

// The default rules of the Env dialect, which tests treat as an empty `no_proxy`.
BypassRules env_rules() { return BypassRules::for_dialect(BypassDialect::Env); }

// Appends to the default Env rules, so every other rule field keeps its default.
BypassRules env_rules_with(BypassPattern p) {
  BypassRules r = env_rules();
  r.patterns.push_back(std::move(p));
  return r;
}

BypassPattern domain(std::string suffix) { return BypassPattern{BypassPattern::Domain{std::move(suffix), true, {}}}; }

// A system store's manual mode with one `All` proxy and GSettings-dialect rules, distinct from
// every layer mode so a test can tell which one became effective.
ProxyMode system_manual() {
  return ProxyMode::manual({{ProxyKind::All, ProxySetting::use(endpoint("corp-proxy", 8080))}},
                           BypassRules::for_dialect(BypassDialect::GSettings));
}

// Later than the layers' time of 1'600'000'000 seconds, so a result still holding this value shows
// that the layer's earlier time was not merged in.
constexpr WallTime kSystemTime{1'700'000'000, 500};

// `from_sources` stamps the current time, so the time is overwritten to keep comparisons exact.
ProxyConfig reading(std::vector<SourceEntry> sources) {
  ProxyConfig c = ProxyConfig::from_sources(std::move(sources));
  c.captured_at = kSystemTime;
  return c;
}

// The layers a test lays over a reading.
EnvConfig layer_empty() { return EnvConfig{{1'600'000'000, 0}, {}, env_rules(), {}}; }

// The plain substantive layer: one Http proxy and default bypass rules.
EnvConfig layer_http() {
  EnvConfig e = layer_empty();
  e.per_scheme.emplace(ProxyKind::Http, ProxySetting::use(endpoint("env-proxy", 3128)));
  return e;
}

// Bypass patterns but no proxy, which `to_mode` still maps to Direct.
EnvConfig layer_no_proxy_only() {
  EnvConfig e = layer_empty();
  e.bypass = env_rules_with(domain(".corp.lan"));
  return e;
}

// Only a rejected `http_proxy` value, with no usable setting.
EnvConfig layer_rejected_http() {
  EnvConfig e = layer_empty();
  e.rejected.push_back(env_rejected("http_proxy", "ftp://x", ProxyKind::Http));
  return e;
}

// Only a rejected bypass pattern.
EnvConfig layer_rejected_no_proxy() {
  EnvConfig e = layer_empty();
  e.bypass.rejected.push_back(bypass_rejected("a b"));
  return e;
}

// `from_sources` on an empty list gives Direct with no sources or fallbacks, and `empty()` behaves
// the same.
TEST(ProxyConfigFromSources, FirstEntryIsEffective) {
  const WallTime before = WallTime::now();
  const ProxyConfig empty = ProxyConfig::from_sources({});
  const WallTime after = WallTime::now();
  EXPECT_EQ(empty.effective, ProxyMode::direct());
  EXPECT_TRUE(empty.sources.empty());
  EXPECT_TRUE(empty.fallbacks.empty());
  // The time is taken during the call, so it must fall between the two surrounding `now()`
  // readings.
  EXPECT_LE(before, empty.captured_at);
  EXPECT_LE(empty.captured_at, after);

  // GSettings is listed first, so its WPAD mode wins even though the Env entry says Direct; the
  // list is kept in the given order.
  const ProxyConfig c = ProxyConfig::from_sources(
      {{Source::GSettings, ProxyMode::wpad_auto_detect()}, {Source::Env, ProxyMode::direct()}});
  EXPECT_EQ(c.effective, ProxyMode::wpad_auto_detect());
  EXPECT_EQ(c.sources, (std::vector<SourceEntry>{{Source::GSettings, ProxyMode::wpad_auto_detect()},
                                                 {Source::Env, ProxyMode::direct()}}));
  EXPECT_TRUE(c.fallbacks.empty());

  const ProxyConfig e = ProxyConfig::empty();
  EXPECT_EQ(e.effective, ProxyMode::direct());
  EXPECT_TRUE(e.sources.empty());
  EXPECT_TRUE(e.fallbacks.empty());
  EXPECT_LE(before, e.captured_at);
}

TEST(EnvConfigToMode, DirectUnlessSomethingIsSetOrRejected) {
  EXPECT_EQ(EnvConfig::to_mode(layer_empty()), ProxyMode::direct());
  // Bypass rules alone do not make a manual mode.
  EXPECT_EQ(EnvConfig::to_mode(layer_no_proxy_only()), ProxyMode::direct());
  // A rejected bypass pattern alone yields Direct, whereas a rejected proxy value yields a manual
  // mode.
  EXPECT_EQ(EnvConfig::to_mode(layer_rejected_no_proxy()), ProxyMode::direct());

  EnvConfig http = layer_http();
  http.bypass = env_rules_with(domain(".corp.lan"));
  // With a proxy set, the manual mode carries the layer's per-scheme map and bypass rules
  // unchanged.
  EXPECT_EQ(EnvConfig::to_mode(http), ProxyMode::manual(http.per_scheme, http.bypass));

  const RejectedValue r = env_rejected("http_proxy", "ftp://x", ProxyKind::Http);
  // The rejected value appears twice in the result: once as an unusable Http setting and once in
  // the manual mode's `rejected` list. The bypass rules stay at the Env defaults.
  const ProxyMode m = EnvConfig::to_mode(layer_rejected_http());
  ASSERT_NE(m.as_manual(), nullptr);
  EXPECT_EQ(m.as_manual()->per_scheme, (PerScheme{{ProxyKind::Http, ProxySetting::unusable(r)}}));
  EXPECT_EQ(m.as_manual()->rejected, std::vector<RejectedValue>{r});
  EXPECT_EQ(m.as_manual()->bypass, env_rules());
}

// One row of the precedence table: the reading, the layer, and where the Env entry is expected to
// land.
struct LayerCase {
  const char* name;
  std::vector<SourceEntry> system;
  EnvConfig layer;
  Precedence precedence;
  bool env_first;      // the Env entry goes before the system entries
  bool env_effective;  // effective becomes the layer's mode
};

// The table encodes these rules. BeforeSystem puts a substantive layer first and makes it
// effective. AfterSystem does so only when the reading has no system entry (nothing, or an
// Env-only Direct); otherwise it appends the entry and leaves effective alone. Layers holding only
// diagnostics are always appended and never made effective, even over nothing.
TEST(ProxyConfigLayerEnv, PlacesTheLayerByPrecedence) {
  using P = Precedence;
  const std::vector<SourceEntry> none;
  const std::vector<SourceEntry> gs_direct = {{Source::GSettings, ProxyMode::direct()}};
  const std::vector<SourceEntry> gs_manual = {{Source::GSettings, system_manual()}};
  const std::vector<SourceEntry> gs_wpad_kde = {{Source::GSettings, ProxyMode::wpad_auto_detect()},
                                                {Source::Kioslaverc, system_manual()}};
  const std::vector<SourceEntry> env_direct = {{Source::Env, ProxyMode::direct()}};

  const std::vector<LayerCase> cases = {
      {"before, over nothing", none, layer_http(), P::BeforeSystem, true, true},
      {"before, over GSettings Direct", gs_direct, layer_http(), P::BeforeSystem, true, true},
      {"before, over GSettings Manual", gs_manual, layer_http(), P::BeforeSystem, true, true},
      {"before, over two stores", gs_wpad_kde, layer_http(), P::BeforeSystem, true, true},
      {"before, no_proxy only over Manual", gs_manual, layer_no_proxy_only(), P::BeforeSystem, true, true},
      {"after, over nothing", none, layer_http(), P::AfterSystem, true, true},
      {"after, over an Env-only Direct reading", env_direct, layer_http(), P::AfterSystem, true, true},
      {"after, over GSettings Direct", gs_direct, layer_http(), P::AfterSystem, false, false},
      {"after, over GSettings Manual", gs_manual, layer_http(), P::AfterSystem, false, false},
      {"after, over two stores", gs_wpad_kde, layer_http(), P::AfterSystem, false, false},
      {"after, no_proxy only over nothing", none, layer_no_proxy_only(), P::AfterSystem, true, true},
      {"diagnostics, before, over Manual", gs_manual, layer_rejected_http(), P::BeforeSystem, false, false},
      {"diagnostics, after, over Manual", gs_manual, layer_rejected_http(), P::AfterSystem, false, false},
      {"diagnostics, before, over nothing", none, layer_rejected_http(), P::BeforeSystem, false, false},
      {"diagnostics, after, over nothing", none, layer_rejected_http(), P::AfterSystem, false, false},
      {"bypass diagnostics, before, over Manual", gs_manual, layer_rejected_no_proxy(), P::BeforeSystem, false,
       false},
      {"bypass diagnostics, after, over nothing", none, layer_rejected_no_proxy(), P::AfterSystem, false, false},
  };
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyConfig before = reading(c.system);
    const ProxyConfig after = ProxyConfig::layer_env(before, c.layer, c.precedence);
    // The expected Env entry is exactly `to_mode` of the layer, so `layer_env` must not rewrite
    // the mode it inserts.
    const SourceEntry env_entry{Source::Env, EnvConfig::to_mode(c.layer)};

    // Expected sources are the system list with the Env entry inserted at the front or pushed at
    // the back.
    std::vector<SourceEntry> expected = c.system;
    if (c.env_first) {
      expected.insert(expected.begin(), env_entry);
    } else {
      expected.push_back(env_entry);
    }
    EXPECT_EQ(after.sources, expected);
    EXPECT_EQ(after.effective, c.env_effective ? env_entry.mode : before.effective);
    // Fallbacks are never changed by layering, in any row.
    EXPECT_EQ(after.fallbacks, before.fallbacks);
  }
}

TEST(ProxyConfigLayerEnv, KeepsTheFallbacksOfTheReading) {
  // A store that could not be read stays reported whatever the layer does.
  ProxyConfig before = reading({{Source::Kioslaverc, system_manual()}});
  // GSettings is reported as unreadable while Kioslaverc supplied the reading.
  before.fallbacks = {Source::GSettings};
  // A reading with no entries but two unreadable stores.
  ProxyConfig env_only = reading({});
  env_only.fallbacks = {Source::GSettings, Source::Kioslaverc};
  struct Case {
    const char* name;
    const ProxyConfig& reading;
    EnvConfig layer;
    Precedence precedence;
  };
  const Case cases[] = {
      {"substantive, before", before, layer_http(), Precedence::BeforeSystem},
      {"substantive, after", before, layer_http(), Precedence::AfterSystem},
      {"no_proxy only, before", before, layer_no_proxy_only(), Precedence::BeforeSystem},
      {"diagnostics only", before, layer_rejected_http(), Precedence::AfterSystem},
      {"substantive, over no store", env_only, layer_http(), Precedence::AfterSystem},
      {"empty layer", env_only, layer_empty(), Precedence::BeforeSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyConfig after = ProxyConfig::layer_env(c.reading, c.layer, c.precedence);
    EXPECT_EQ(after.fallbacks, c.reading.fallbacks);
  }
  // The substantive layer did go in, so the case above is not vacuous.
  const ProxyConfig layered = ProxyConfig::layer_env(before, layer_http(), Precedence::BeforeSystem);
  ASSERT_EQ(layered.sources.size(), 2u);
  EXPECT_EQ(layered.sources[0].source, Source::Env);
}

// A layer with only `no_proxy` still counts as substantive. Its mode is Direct, so going first it
// overrides the system's manual proxy.
TEST(ProxyConfigLayerEnv, NoProxyOnlyLayerMakesManualReadingDirect) {
  const ProxyConfig c =
      ProxyConfig::layer_env(reading({{Source::GSettings, system_manual()}}), layer_no_proxy_only(), Precedence::BeforeSystem);
  EXPECT_EQ(c.effective, ProxyMode::direct());
  ASSERT_EQ(c.sources.size(), 2u);
  EXPECT_EQ(c.sources[0], (SourceEntry{Source::Env, ProxyMode::direct()}));
}

TEST(ProxyConfigLayerEnv, WhatMakesALayerSubstantive) {
  // Each flag that changes matching counts; the other fields of the rules do not.
  EnvConfig exclude_simple = layer_empty();
  exclude_simple.bypass.exclude_simple_hostnames = true;
  EnvConfig reversed = layer_empty();
  reversed.bypass.reversed_exceptions = true;
  EnvConfig disabled_only = layer_empty();
  // A Disabled setting counts even though it names no endpoint.
  disabled_only.per_scheme.emplace(ProxyKind::Ftp, ProxySetting::disabled());
  for (const EnvConfig& layer : {exclude_simple, reversed, disabled_only, layer_no_proxy_only()}) {
    const ProxyConfig c =
        ProxyConfig::layer_env(reading({{Source::GSettings, system_manual()}}), layer, Precedence::BeforeSystem);
    ASSERT_EQ(c.sources.size(), 2u);
    EXPECT_EQ(c.sources[0].source, Source::Env);
    EXPECT_EQ(c.effective, EnvConfig::to_mode(layer));
  }

  // These rule changes leave the layer non-substantive. The reading comes back unchanged,
  // captured_at included, so the layer's older time is not taken.
  EnvConfig explicit_port = layer_empty();
  explicit_port.bypass.require_explicit_port = true;
  EnvConfig other_implicit = layer_empty();
  other_implicit.bypass.implicit = ImplicitBypass::Empty;
  other_implicit.bypass.ipv4_mapped_as_ipv4 = false;
  other_implicit.bypass.strip_trailing_dot = false;
  for (const EnvConfig& layer : {layer_empty(), explicit_port, other_implicit}) {
    const ProxyConfig before = reading({{Source::GSettings, system_manual()}});
    const ProxyConfig after = ProxyConfig::layer_env(before, layer, Precedence::BeforeSystem);
    EXPECT_EQ(after.sources, before.sources);
    EXPECT_EQ(after.effective, before.effective);
    EXPECT_EQ(after.captured_at, before.captured_at);
  }
}

// An empty layer under either order, and any layer under Ignore, return the reading untouched,
// fallbacks included.
TEST(ProxyConfigLayerEnv, EmptyLayerAndIgnoreLeaveTheReadingAlone) {
  ProxyConfig before = reading({{Source::Kioslaverc, system_manual()}});
  before.fallbacks.push_back(Source::GSettings);
  for (Precedence p : {Precedence::BeforeSystem, Precedence::AfterSystem}) {
    const ProxyConfig after = ProxyConfig::layer_env(before, layer_empty(), p);
    EXPECT_EQ(after.sources, before.sources);
    EXPECT_EQ(after.effective, before.effective);
    EXPECT_EQ(after.fallbacks, before.fallbacks);
    // The reading's time survives even though the empty layer's time is earlier; times are merged
    // only when an entry is added.
    EXPECT_EQ(after.captured_at, kSystemTime);
  }
  const ProxyConfig ignored = ProxyConfig::layer_env(before, layer_http(), Precedence::Ignore);
  EXPECT_EQ(ignored.sources, before.sources);
  EXPECT_EQ(ignored.effective, before.effective);
  EXPECT_EQ(ignored.captured_at, kSystemTime);
}

// The earlier time is chosen by seconds, then nanoseconds. For example, {-1, 999'999'999} precedes
// {0, 0}, and {100, 400} precedes {100, 500}. The rule is checked for substantive and
// diagnostics-only layers under both added-layer orders.
TEST(ProxyConfigLayerEnv, CapturedAtIsTheEarlierTimeWhenALayerIsAdded) {
  struct Case {
    WallTime system;
    WallTime layer;
    WallTime expected;
  };
  const Case cases[] = {
      {{100, 0}, {50, 0}, {50, 0}},
      {{100, 0}, {150, 0}, {100, 0}},
      {{100, 500}, {100, 400}, {100, 400}},
      {{100, 400}, {100, 500}, {100, 400}},
      {{0, 0}, {-1, 999'999'999}, {-1, 999'999'999}},
      {{-5, 0}, {-4, 0}, {-5, 0}},
  };
  for (const Case& c : cases) {
    // The layer is taken by value so its capture time can be overwritten for each case.
    for (EnvConfig layer : {layer_http(), layer_rejected_http()}) {
      for (Precedence p : {Precedence::BeforeSystem, Precedence::AfterSystem}) {
        ProxyConfig before = reading({{Source::GSettings, ProxyMode::direct()}});
        before.captured_at = c.system;
        layer.captured_at = c.layer;
        const ProxyConfig after = ProxyConfig::layer_env(before, layer, p);
        // The streamed seconds identify which case failed.
        EXPECT_EQ(after.captured_at, c.expected) << c.system.seconds << " vs " << c.layer.seconds;
      }
    }
  }
}

// `same_settings` ignores only captured_at. Source order, effective mode, fallbacks, source tags
// and list length each make two configs differ.
TEST(ProxyConfigSameSettings, IgnoresOnlyTheCaptureTime) {
  const std::vector<SourceEntry> two = {{Source::GSettings, system_manual()}, {Source::Env, ProxyMode::direct()}};
  ProxyConfig a = reading(two);
  ProxyConfig b = reading(two);
  b.captured_at = WallTime{1, 2};
  EXPECT_TRUE(ProxyConfig::same_settings(a, b));

  // The effective mode is copied so that only the reversed source order differs.
  ProxyConfig swapped = reading({two[1], two[0]});
  swapped.effective = a.effective;
  EXPECT_FALSE(ProxyConfig::same_settings(a, swapped));

  ProxyConfig other_effective = a;
  other_effective.effective = ProxyMode::direct();
  EXPECT_FALSE(ProxyConfig::same_settings(a, other_effective));

  ProxyConfig with_fallback = a;
  with_fallback.fallbacks.push_back(Source::Kioslaverc);
  EXPECT_FALSE(ProxyConfig::same_settings(a, with_fallback));

  ProxyConfig other_source = a;
  other_source.sources[0].source = Source::Kioslaverc;
  EXPECT_FALSE(ProxyConfig::same_settings(a, other_source));

  ProxyConfig shorter = a;
  shorter.sources.pop_back();
  EXPECT_FALSE(ProxyConfig::same_settings(a, shorter));
}

// The debug form lists the effective mode, sources as (Source, Mode) pairs, fallbacks by name, and
// the time as signed seconds and nanoseconds.
TEST(ProxyConfigDebug, RecordWithSourcesFallbacksAndTime) {
  ProxyConfig c = ProxyConfig::from_sources({});
  c.captured_at = WallTime{1'700'000'000, 5};
  EXPECT_EQ(debug_string(c),
            "ProxyConfig { effective: Direct, sources: [], fallbacks: [], captured_at: SystemTime { tv_sec: "
            "1700000000, tv_nsec: 5 } }");

  // Effective is Direct because the Env entry is listed first.
  c = ProxyConfig::from_sources({{Source::Env, ProxyMode::direct()}, {Source::Portal, ProxyMode::wpad_auto_detect()}});
  c.fallbacks = {Source::GSettings, Source::KioslavercEnv};
  c.captured_at = WallTime{-1, 0};
  EXPECT_EQ(debug_string(c),
            "ProxyConfig { effective: Direct, sources: [(Env, Direct), (Portal, WpadAutoDetect)], fallbacks: "
            "[GSettings, KioslavercEnv], captured_at: SystemTime { tv_sec: -1, tv_nsec: 0 } }");
}

// `to_string` and `name` give the same text for each Source. Precedence keeps fixed underlying
// values 0, 1 and 2, and StoreResult prints as Found(source, mode), Missing or Unconfigured.
TEST(SourceNames, DisplayAndDebugAreTheName) {
  const std::pair<Source, const char*> names[] = {{Source::GSettings, "GSettings"},
                                                  {Source::Kioslaverc, "Kioslaverc"},
                                                  {Source::KioslavercEnv, "KioslavercEnv"},
                                                  {Source::Portal, "Portal"},
                                                  {Source::Env, "Env"}};
  for (const auto& [source, text] : names) {
    EXPECT_EQ(to_string(source), text);
    EXPECT_EQ(name(source), text);
  }
  EXPECT_EQ(static_cast<int>(Precedence::BeforeSystem), 0);
  EXPECT_EQ(static_cast<int>(Precedence::AfterSystem), 1);
  EXPECT_EQ(static_cast<int>(Precedence::Ignore), 2);
  EXPECT_EQ(debug_name(Precedence::AfterSystem), "AfterSystem");
  EXPECT_EQ(debug_string(SourceEntry{Source::Env, ProxyMode::direct()}), "(Env, Direct)");
  EXPECT_EQ(debug_string(StoreResult::found(Source::KioslavercEnv, ProxyMode::wpad_auto_detect())),
            "Found(KioslavercEnv, WpadAutoDetect)");
  EXPECT_EQ(debug_string(StoreResult::missing()), "Missing");
  EXPECT_EQ(debug_string(StoreResult::unconfigured()), "Unconfigured");
}

}  // namespace
}  // namespace corvane
