/*
 * Renders route steps for debugging and turns a proxy step into a proxy URL.
 */
#include "route_step.h"

#include <format>

#include "proxy_address.h"
#include "util/debug.h"

namespace corvane {

std::string_view debug_name(RouteStep::Kind k) {
  switch (k) {
    case RouteStep::Kind::Direct: return "Direct";
    case RouteStep::Kind::Http: return "Http";
    case RouteStep::Kind::Https: return "Https";
    case RouteStep::Kind::Socks4: return "Socks4";
    case RouteStep::Kind::Socks5: return "Socks5";
  }
  return "Direct";
}

std::string debug_string(const RouteStep& s) {
  if (s.kind == RouteStep::Kind::Direct || !s.endpoint) return std::string(debug_name(s.kind));
  return debug::tuple(debug_name(s.kind), {debug_string(*s.endpoint)});
}

std::optional<Url> RouteStep::to_url(const RouteStep& step) {
  if (step.kind == Kind::Direct || !step.endpoint) return std::nullopt;
  const ProxyEndpoint& e = *step.endpoint;

  std::string_view scheme;
  switch (step.kind) {
    case Kind::Http: scheme = "http"; break;
    case Kind::Https: scheme = "https"; break;
    // The endpoint's scheme hint alone selects the "a" variant; any hint other than Socks4a gives
    // "socks4".
    case Kind::Socks4: scheme = e.scheme_hint == ProxyScheme::Socks4a ? "socks4a" : "socks4"; break;
    case Kind::Socks5: scheme = e.scheme_hint == ProxyScheme::Socks5h ? "socks5h" : "socks5"; break;
    // Already excluded by the first check, but it keeps the switch covering every kind.
    case Kind::Direct: return std::nullopt;
  }

  const std::string host = to_string(e.host);
  // The host text must pass parse_proxy_host before it is spliced into the URL string; otherwise
  // there is no URL.
  if (!parse_proxy_host(host)) return std::nullopt;
  std::expected<Url, UrlError> url = Url::parse(std::format("{}://{}:{}", scheme, host, e.port));
  if (!url) return std::nullopt;

  if (e.auth) {
    // Credentials go in through the Url setters after parsing, passed through escape_percent,
    // rather than being spliced into the string above. Any setter failure drops the whole URL.
    if (!url->set_username(escape_percent(e.auth->username))) return std::nullopt;
    // A password is set only when it is Present; in any other state the URL carries the username
    // alone.
    if (e.auth->password.state == PasswordState::Present &&
        !url->set_password(escape_percent(e.auth->password.text))) {
      return std::nullopt;
    }
  }
  return std::move(*url);
}

}  // namespace corvane
