// One reading of the proxy configuration: the mode in force, the sources that gave a
// mode (highest precedence first), the stores that had to be left out, and when it was
// taken; and how the environment layer is put over or under the system layer.
#pragma once

#include <string>
#include <vector>

#include "proxy_env.h"
#include "proxy_mode.h"
#include "source.h"
#include "util/wall_time.h"

namespace corvane {

struct ProxyConfig {
  ProxyMode effective;
  std::vector<SourceEntry> sources;  // highest precedence first
  std::vector<Source> fallbacks;     // stores that could not be read
  WallTime captured_at;

  // The first entry's mode is in force (Direct without entries); no fallbacks;
  // captured now.
  static ProxyConfig from_sources(std::vector<SourceEntry> entries);
  // Direct, no sources, no fallbacks, captured now.
  static ProxyConfig empty();

  // Puts the environment layer into `config`:
  // - a layer that sets no kind and has no bypass pattern (nor either bypass flag) only
  //   carries diagnostics: it is appended last when it rejected something, and otherwise
  //   leaves the configuration untouched;
  // - BeforeSystem puts the layer first and makes it effective;
  // - AfterSystem appends it last, unless the configuration is Direct with no store
  //   other than the environment behind it, in which case the layer goes first and is
  //   made effective.
  // Whenever the layer is added, captured_at becomes the earlier of the two times.
  // Ignore leaves the configuration untouched.
  static ProxyConfig layer_env(ProxyConfig config, const EnvConfig& env, Precedence precedence);

  // Equal modes, sources and fallbacks; the capture time is not compared.
  static bool same_settings(const ProxyConfig& a, const ProxyConfig& b);
};

// ProxyConfig { effective: ..., sources: [...], fallbacks: [...], captured_at: SystemTime { ... } }.
std::string debug_string(const ProxyConfig& c);

}  // namespace corvane
