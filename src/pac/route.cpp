/*
 * Turns a configuration mode and a URL into route steps without running a script. route_mode
 * visits the mode's variant: Direct yields one direct step, Manual goes to route_manual, and each
 * PAC mode fails with PacNotSupported naming it. route_manual checks the host and the bypass list,
 * picks the setting for the URL's scheme, and maps the endpoint's scheme hint to a step kind.
 */
#include "pac/route.h"

#include <string_view>
#include <type_traits>
#include <variant>

namespace corvane {

namespace {

std::vector<RouteStep> direct() { return {RouteStep::direct()}; }

// The kind of settings a URL of `scheme` uses ("ws" and "wss" have a lookup of their own).
ProxyKind kind_for_scheme(std::string_view scheme) {
  if (scheme == "http") return ProxyKind::Http;
  if (scheme == "https") return ProxyKind::Https;
  if (scheme == "ftp") return ProxyKind::Ftp;
  if (scheme == "socks" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
    return ProxyKind::Socks;
  }
  // Any other scheme falls back to the All settings; for example "gopher" gives ProxyKind::All.
  return ProxyKind::All;
}

// No hint gives Http; Socks4a folds into Socks4 and Socks5h into Socks5, so the step kind keeps
// only the protocol version.
RouteStep::Kind step_kind(const std::optional<ProxyScheme>& hint) {
  if (!hint) return RouteStep::Kind::Http;
  switch (*hint) {
    case ProxyScheme::Http:
      return RouteStep::Kind::Http;
    case ProxyScheme::Https:
      return RouteStep::Kind::Https;
    case ProxyScheme::Socks4:
    case ProxyScheme::Socks4a:
      return RouteStep::Kind::Socks4;
    case ProxyScheme::Socks5:
    case ProxyScheme::Socks5h:
      return RouteStep::Kind::Socks5;
  }
  // Reached only for a hint value outside the listed enumerators.
  return RouteStep::Kind::Http;
}

std::expected<std::vector<RouteStep>, Error> route_manual(const ProxyMode& mode, const ProxyMode::Manual& manual,
                                                          const Url& url) {
  // No host, or an empty one (a non-special URL such as "foo:///x"): nothing to proxy.
  if (url.host_text().empty()) return direct();
  if (manual.bypass.matches_url(url)) return direct();

  const std::string_view scheme = url.scheme();
  // "ws" and "wss" take the websocket setting; every other scheme goes through kind_for_scheme, so
  // "socks5h" looks up the Socks setting.
  const ProxySetting* setting = scheme == "ws" || scheme == "wss"
                                    ? ProxyMode::websocket_setting(mode)
                                    : ProxyMode::setting_for(mode, kind_for_scheme(scheme));
  if (setting == nullptr || setting->is_disabled()) return direct();
  // The error names the rejected entry's scheme, or All when it had none.
  if (const RejectedValue* rejected = setting->rejected()) {
    return std::unexpected(errors::ProxyEntryUnusable{rejected->scheme.value_or(ProxyKind::All), *rejected});
  }
  // A setting that is present, not disabled and not rejected is taken to hold an endpoint.
  const ProxyEndpoint& endpoint = *setting->endpoint();
  return std::vector<RouteStep>{RouteStep::via(step_kind(endpoint.scheme_hint), endpoint)};
}

}  // namespace

std::expected<std::vector<RouteStep>, Error> route_mode(const ProxyMode& mode, const Url& url) {
  return std::visit(
      [&](const auto& m) -> std::expected<std::vector<RouteStep>, Error> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ProxyMode::Direct>) {
          return direct();
        } else if constexpr (std::is_same_v<T, ProxyMode::Manual>) {
          return route_manual(mode, m, url);
        } else if constexpr (std::is_same_v<T, ProxyMode::Pac>) {
          return std::unexpected(errors::PacNotSupported{"pac"});
        } else if constexpr (std::is_same_v<T, ProxyMode::PacInline>) {
          return std::unexpected(errors::PacNotSupported{"pac-inline"});
        } else {
          // Any further alternative added to the mode variant fails to compile here until it is
          // handled.
          static_assert(std::is_same_v<T, ProxyMode::WpadAutoDetect>);
          return std::unexpected(errors::PacNotSupported{"wpad"});
        }
      },
      mode.value);
}

}  // namespace corvane
