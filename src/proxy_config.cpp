/*
 * Builds ProxyConfig values from source entries and layers the environment's configuration over or
 * under them. layer_env decides whether the environment entry is added, where it goes, and whether
 * its mode becomes effective. same_settings compares everything except the capture time, and
 * debug_string renders all four fields.
 */
#include "proxy_config.h"

#include <algorithm>

#include "util/debug.h"

namespace corvane {

namespace {

// Whether the layer says anything about routing; rejected values alone do not.
bool is_substantive(const EnvConfig& env) {
  // Per-scheme proxies, bypass patterns or either bypass flag count; rejected entries alone do
  // not.
  return !env.per_scheme.empty() || !env.bypass.patterns.empty() || env.bypass.exclude_simple_hostnames ||
         env.bypass.reversed_exceptions;
}

bool carries_diagnostics(const EnvConfig& env) { return !env.rejected.empty() || !env.bypass.rejected.empty(); }

}  // namespace

ProxyConfig ProxyConfig::from_sources(std::vector<SourceEntry> entries) {
  // Entries are taken as ordered highest precedence first, so the front one is in force.
  ProxyMode effective = entries.empty() ? ProxyMode::direct() : entries.front().mode;
  return ProxyConfig{std::move(effective), std::move(entries), {}, WallTime::now()};
}

ProxyConfig ProxyConfig::empty() { return from_sources({}); }

ProxyConfig ProxyConfig::layer_env(ProxyConfig config, const EnvConfig& env, Precedence precedence) {
  // Ignore drops even a layer that only carries diagnostics.
  if (precedence == Precedence::Ignore) return config;

  enum class Place { Last, FirstAndEffective };
  Place place = Place::Last;
  // A diagnostics-only layer stays Last even under BeforeSystem, so it never becomes effective.
  if (!is_substantive(env)) {
    if (!carries_diagnostics(env)) return config;
  } else if (precedence == Precedence::BeforeSystem) {
    place = Place::FirstAndEffective;
  } else if (config.effective.is_direct() &&
             std::ranges::all_of(config.sources, [](const SourceEntry& e) { return e.source == Source::Env; })) {
    place = Place::FirstAndEffective;
  }

  SourceEntry entry{Source::Env, EnvConfig::to_mode(env)};
  if (place == Place::FirstAndEffective) {
    // Copied before the entry is moved into the list on the next line.
    config.effective = entry.mode;
    config.sources.insert(config.sources.begin(), std::move(entry));
  } else {
    config.sources.push_back(std::move(entry));
  }
  // The earlier time, so captured_at reflects the oldest reading the configuration rests on.
  config.captured_at = std::min(config.captured_at, env.captured_at);
  return config;
}

bool ProxyConfig::same_settings(const ProxyConfig& a, const ProxyConfig& b) {
  return a.effective == b.effective && a.sources == b.sources && a.fallbacks == b.fallbacks;
}

std::string debug_string(const ProxyConfig& c) {
  return debug::record(
      "ProxyConfig",
      {{"effective", debug_string(c.effective)},
       {"sources", debug::list(c.sources, [](const SourceEntry& e) { return debug_string(e); })},
       {"fallbacks", debug::list(c.fallbacks, [](Source s) { return std::string(name(s)); })},
       {"captured_at", debug::wall_time(c.captured_at)}});
}

}  // namespace corvane
