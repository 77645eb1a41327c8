// Where a mode came from, what one desktop store answers, and where the environment
// layer goes relative to the system layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "proxy_mode.h"

namespace corvane {

// The store a mode came from.
enum class Source : std::uint8_t {
  GSettings,      // the GNOME proxy settings schema
  Kioslaverc,     // the KDE kioslaverc file
  KioslavercEnv,  // kioslaverc in its mode that takes the proxies from the environment
  Portal,         // the desktop portal's proxy resolver
  Env,            // the proxy environment variables
};

// The value's name: "GSettings", "Kioslaverc", "KioslavercEnv", "Portal", "Env". It is
// both the display text and the debug rendering.
std::string_view name(Source s);
std::string to_string(Source s);

// Where the environment layer goes; Ignore reads no environment layer at all.
enum class Precedence : std::uint8_t { BeforeSystem = 0, AfterSystem = 1, Ignore = 2 };

std::string_view debug_name(Precedence p);

// Which store gave which mode.
struct SourceEntry {
  Source source;
  ProxyMode mode;

  friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

// (Env, Direct).
std::string debug_string(const SourceEntry& e);

// What one desktop store's reader answers.
struct StoreResult {
  struct Found {
    Source source;  // GSettings, Kioslaverc or KioslavercEnv
    ProxyMode mode;
    friend bool operator==(const Found&, const Found&) = default;
  };
  // The store does not exist (no schema, no file).
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  // The store exists but holds no proxy setting.
  struct Unconfigured {
    friend bool operator==(const Unconfigured&, const Unconfigured&) = default;
  };

  std::variant<Found, Missing, Unconfigured> value;

  static StoreResult found(Source source, ProxyMode mode) { return StoreResult{Found{source, std::move(mode)}}; }
  static StoreResult missing() { return StoreResult{Missing{}}; }
  static StoreResult unconfigured() { return StoreResult{Unconfigured{}}; }

  friend bool operator==(const StoreResult&, const StoreResult&) = default;
};

// Found(GSettings, Direct), Missing, Unconfigured.
std::string debug_string(const StoreResult& r);

}  // namespace corvane
