// One step of a route: direct, or a proxy of one kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "proxy_endpoint.h"

namespace corvane {

class Url;

struct RouteStep {
  enum class Kind : std::uint8_t { Direct, Http, Https, Socks4, Socks5 };
  Kind kind = Kind::Direct;
  std::optional<ProxyEndpoint> endpoint;  // set for every kind but Direct

  static RouteStep direct() { return RouteStep{}; }
  static RouteStep via(Kind k, ProxyEndpoint e) { return RouteStep{k, std::move(e)}; }

  // The proxy-URL form of the step; none for Direct or a host without a URL form.
  static std::optional<Url> to_url(const RouteStep& step);

  friend bool operator==(const RouteStep&, const RouteStep&) = default;
};

// Direct, Http(ProxyEndpoint { ... }), ...
std::string debug_string(const RouteStep& s);

}  // namespace corvane
