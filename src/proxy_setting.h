// What one kind of URL is set to in a manual configuration.
#pragma once

#include <string>
#include <variant>

#include "proxy_endpoint.h"
#include "rejected_value.h"

namespace corvane {

// A kind's setting is one of three alternatives: Disabled (set, but to no proxy), Use (a parsed
// endpoint), or Unusable (the rejected value, kept so lookups can still report it).
struct ProxySetting {
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  using Use = ProxyEndpoint;
  using Unusable = RejectedValue;

  std::variant<Disabled, Use, Unusable> value;

  static ProxySetting disabled() { return ProxySetting{Disabled{}}; }
  static ProxySetting use(ProxyEndpoint e) { return ProxySetting{std::move(e)}; }
  static ProxySetting unusable(RejectedValue r) { return ProxySetting{std::move(r)}; }

  bool is_disabled() const { return std::holds_alternative<Disabled>(value); }
  // Each accessor returns null unless the setting holds that alternative; a non-null pointer
  // refers into this setting.
  const ProxyEndpoint* endpoint() const { return std::get_if<Use>(&value); }
  const RejectedValue* rejected() const { return std::get_if<Unusable>(&value); }

  friend bool operator==(const ProxySetting&, const ProxySetting&) = default;
};

// Disabled, Use(ProxyEndpoint { ... }), Unusable(RejectedValue { ... }).
std::string debug_string(const ProxySetting& s);

}  // namespace corvane
