/*
 * Routes requests under PAC modes and runs the PAC script. Each check-less overload calls its
 * WaitCheck overload with an empty check and dereferences the result, relying on an empty check
 * never giving the wait up. route_mode_with_pac picks the script and hands it to evaluate_pac.
 * evaluate_pac either runs the script on the calling thread or sends it to the pool under the
 * policy's timeout.
 */
#include "pac/route_with_pac.h"

#include <string>

#include "pac/pac_engine.h"
#include "pac/pac_pool.h"
#include "pac/pac_url.h"
#include "pac/route.h"

namespace corvane::pac {

std::expected<std::vector<RouteStep>, Error> route_mode_with_pac(const ProxyMode& mode, const Url& url,
                                                                 std::optional<std::string_view> script,
                                                                 const PacPolicy& policy) {
  // Without a check nothing gives the wait up: there is always an answer.
  return *route_mode_with_pac(mode, url, script, policy, WaitCheck{});
}

std::optional<std::expected<std::vector<RouteStep>, Error>> route_mode_with_pac(
    const ProxyMode& mode, const Url& url, std::optional<std::string_view> script, const PacPolicy& policy,
    const WaitCheck& check) {
  // The same short cuts as route_request, so a direct caller of this function gets the same
  // answers.
  if (mode.is_direct() || mode.as_manual() != nullptr) return route_mode(mode, url);
  if (url.host_text().empty()) return std::vector<RouteStep>{RouteStep::direct()};

  if (!script) {
    if (const auto* inline_mode = std::get_if<ProxyMode::PacInline>(&mode.value)) {
      // The view points into `mode`, which stays alive for this whole call.
      script = inline_mode->script;
    } else if (const auto* pac = std::get_if<ProxyMode::Pac>(&mode.value)) {
      // A Pac mode's script is not fetched here; the caller must supply it.
      return std::unexpected(errors::PacFetchRequired{pac->url});
    } else {
      return std::unexpected(errors::PacNotSupported{"wpad"});
    }
  }
  const std::string_view host = url.host_text();
  return evaluate_pac(*script, sanitize_pac_url(url), host, policy, check);
}

std::expected<std::vector<RouteStep>, Error> evaluate_pac(std::string_view script, const Url& url,
                                                          std::string_view host, const PacPolicy& policy) {
  return *evaluate_pac(script, url, host, policy, WaitCheck{});
}

std::optional<std::expected<std::vector<RouteStep>, Error>> evaluate_pac(std::string_view script, const Url& url,
                                                                         std::string_view host,
                                                                         const PacPolicy& policy,
                                                                         const WaitCheck& check) {
  const Url seen = sanitize_pac_url(url);
  // Without a timeout the run is synchronous and `check` is never asked, so the returned optional
  // always holds an answer.
  if (!policy.timeout) return run_pac_script(std::string(script), seen.href(), host, policy, std::nullopt);
  // The request owns copies of the script, URL text and host, since a worker may go on after the
  // caller has abandoned the wait.
  PacRequest request{*policy.timeout, policy, std::string(script), std::string(seen.href()), std::string(host)};
  return evaluate_pac_in_pool(std::move(request), *policy.timeout, PacPool::create(), check);
}

}  // namespace corvane::pac
