// Values a store held that could not be used: they travel with the mode instead of
// failing the reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proxy_kind.h"

namespace corvane {

enum class DiagnosticKind : std::uint8_t { InvalidProxyEndpoint, InvalidBypassPattern, UnsupportedMapping };

// The value's name.
std::string_view to_string(DiagnosticKind k);

// Where a rejected value was read.
struct Origin {
  enum class Kind : std::uint8_t { BypassList, EnvironmentVariable, Kioslaverc, GSettings };
  Kind kind = Kind::BypassList;
  std::string name;  // the variable or key; empty for BypassList

  static Origin bypass_list() { return Origin{Kind::BypassList, {}}; }
  static Origin environment_variable(std::string n) { return Origin{Kind::EnvironmentVariable, std::move(n)}; }
  static Origin kioslaverc(std::string n) { return Origin{Kind::Kioslaverc, std::move(n)}; }
  static Origin gsettings(std::string n) { return Origin{Kind::GSettings, std::move(n)}; }

  friend bool operator==(const Origin&, const Origin&) = default;
};

// BypassList, EnvironmentVariable("http_proxy"), Kioslaverc("httpProxy"), GSettings("http.host").
std::string debug_string(const Origin& o);

struct RejectedValue {
  DiagnosticKind kind = DiagnosticKind::InvalidProxyEndpoint;
  Origin source;
  std::string redacted_input;  // always stored through redact()
  std::optional<ProxyKind> scheme;

  friend bool operator==(const RejectedValue&, const RejectedValue&) = default;
};

std::string debug_string(const RejectedValue& r);

}  // namespace corvane
