/*
 * Reads the proxy environment variables from a list of name/value pairs into an EnvConfig, which
 * can then become a ProxyMode. read_proxy_env builds an EnvMap view over the pairs. It refuses
 * with CgiHttpProxy when a non-empty REQUEST_METHOD and an http_proxy-like name are both present.
 * Otherwise it walks the four proxy variables in fixed order, looking each up in lower case first
 * and then upper case. An empty value disables its kind, a parseable value becomes Use, and
 * anything else becomes a masked RejectedValue; to_mode folds settings and rejects into Manual, or
 * Direct when both are empty.
 */
#include "proxy_env.h"

#include <array>

#include "bypass/bypass_parse.h"
#include "proxy_endpoint.h"
#include "util/redact.h"
#include "util/unicode.h"

namespace corvane {

namespace {

struct ProxyVariable {
  std::string_view name;  // lower case
  ProxyKind kind;
};

// In reading order.
constexpr std::array<ProxyVariable, 4> kProxyVariables = {{
    {"http_proxy", ProxyKind::Http},
    {"https_proxy", ProxyKind::Https},
    {"ftp_proxy", ProxyKind::Ftp},
    {"all_proxy", ProxyKind::All},
}};

// Passed to ProxyEndpoint::parse as the port for a value that gives none.
constexpr Port kDefaultProxyPort = 80;

// The byte-wise smallest http_proxy-like name, or none.
std::optional<std::string_view> cgi_guarded_name(const EnvMap& map) {
  // An absent or empty REQUEST_METHOD means no CGI guard, so the name scan is skipped entirely.
  const std::optional<std::string_view> method = map.get("REQUEST_METHOD");
  if (!method || method->empty()) return std::nullopt;
  std::optional<std::string_view> smallest;
  for (const auto& [name, value] : map.pairs()) {
    // Taking the byte-wise smallest makes the error independent of pair order: with both
    // "http_proxy" and "HTTP_PROXY" set, 'H' (0x48) sorts before 'h' (0x68), so "HTTP_PROXY" is
    // named.
    if (is_http_proxy_name(name) && (!smallest || name < *smallest)) smallest = std::string_view(name);
  }
  return smallest;
}

}  // namespace

// A linear scan that stops at the first byte-equal name, so a later duplicate never shadows an
// earlier one.
std::optional<std::string_view> EnvMap::get(std::string_view name) const {
  for (const auto& [n, value] : pairs_) {
    if (n == name) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> env_proxy_var(const EnvMap& map, std::string_view name) {
  // An empty map answers none without building the upper-case name.
  if (map.empty()) return std::nullopt;
  if (auto v = map.get(name)) return v;
  // Lower case wins whenever it is set, even to empty: with http_proxy="" and HTTP_PROXY="h:1" the
  // empty value is returned and Http ends up Disabled.
  return map.get(unicode::ascii_upper(name));
}

bool is_http_proxy_name(std::string_view name) {
  // The length test rejects any name that is not 10 bytes before the case-insensitive compare
  // runs.
  return name.size() == 10 && unicode::ascii_iequals(name, "http_proxy");
}

std::expected<EnvConfig, Error> read_proxy_env(std::span<const EnvVar> pairs) {
  const EnvMap map(pairs);
  if (auto guarded = cgi_guarded_name(map)) {
    return std::unexpected(Error(errors::CgiHttpProxy{std::string(*guarded)}));
  }

  EnvConfig env;
  for (const ProxyVariable& var : kProxyVariables) {
    const std::optional<std::string_view> raw = env_proxy_var(map, var.name);
    if (!raw) continue;
    const std::string_view value = unicode::trim_white_space(*raw);
    if (value.empty()) {
      // A value that is empty after trimming, such as "  ", sets the kind to Disabled instead of
      // leaving it without an entry.
      env.per_scheme.insert_or_assign(var.kind, ProxySetting::disabled());
      continue;
    }
    auto endpoint = ProxyEndpoint::parse(value, kDefaultProxyPort);
    if (endpoint) {
      env.per_scheme.insert_or_assign(var.kind, ProxySetting::use(std::move(*endpoint)));
    } else {
      // The parser's reason is dropped: the value itself, masked, is the diagnostic.
      env.rejected.push_back(RejectedValue{DiagnosticKind::InvalidProxyEndpoint,
                                           Origin::environment_variable(std::string(var.name)), redact(value),
                                           var.kind});
    }
  }

  // no_proxy uses the same lower-then-upper lookup and is passed untrimmed; when unset, bypass
  // keeps its Env-dialect default.
  if (auto no_proxy = env_proxy_var(map, "no_proxy")) env.bypass = parse_no_proxy(*no_proxy);
  // Stamped only after every variable has been read.
  env.captured_at = WallTime::now();
  return env;
}

ProxyMode EnvConfig::to_mode(const EnvConfig& env) {
  // A layer holding only rejected values still yields Manual, so its rejects are not lost.
  if (env.per_scheme.empty() && env.rejected.empty()) return ProxyMode::direct();
  // with_rejected then gives each rejected kind an Unusable setting, because a rejected kind has
  // no entry in per_scheme.
  return ProxyMode::with_rejected(ProxyMode::manual(env.per_scheme, env.bypass), env.rejected);
}

}  // namespace corvane
