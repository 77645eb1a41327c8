// One step of a route: direct, or a proxy of one kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "proxy_endpoint.h"
#include "util/url.h"

namespace corvane {

struct RouteStep {
  enum class Kind : std::uint8_t { Direct, Http, Https, Socks4, Socks5 };
  Kind kind = Kind::Direct;
  std::optional<ProxyEndpoint> endpoint;  // set for every kind but Direct

  static RouteStep direct() { return RouteStep{}; }
  static RouteStep via(Kind k, ProxyEndpoint e) { return RouteStep{k, std::move(e)}; }

  // The proxy-URL form of the step; none for Direct or a host without a URL form.
  static std::optional<Url> to_url(const RouteStep& step);

  // Same kind and, unless Direct, equal endpoints.
  friend bool operator==(const RouteStep& a, const RouteStep& b) {
    return a.kind == b.kind && (a.kind == Kind::Direct || a.endpoint == b.endpoint);
  }
};

// "Direct", "Http", "Https", "Socks4", "Socks5".
std::string_view debug_name(RouteStep::Kind k);

// Direct, Http(ProxyEndpoint { ... }), ...
std::string debug_string(const RouteStep& s);

}  // namespace corvane
