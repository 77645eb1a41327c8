// Routing a request under any configuration mode, running the PAC script for the PAC
// modes on the process-wide evaluation pool.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "error.h"
#include "pac/pac_policy.h"
#include "pac/wait_check.h"
#include "proxy_mode.h"
#include "route_step.h"
#include "util/url.h"

namespace corvane::pac {

// Direct and Manual modes route as route_mode does. Under a PAC mode a URL without a host
// (or with an empty one) goes direct; otherwise the script runs: the caller's `script`
// when given, else the one a PacInline mode stores. Without a script a Pac mode fails
// with PacFetchRequired and a WpadAutoDetect mode with PacNotSupported. The script sees
// the URL through sanitize_pac_url and the host as the URL serialises it ("[::1]" for
// an IPv6 address). Errors of the evaluation are passed on unchanged.
std::expected<std::vector<RouteStep>, Error> route_mode_with_pac(const ProxyMode& mode, const Url& url,
                                                                 std::optional<std::string_view> script,
                                                                 const PacPolicy& policy);

// The same, with `check` asked while the evaluation is waited for (see WaitCheck): nothing
// when it gave the wait up.
std::optional<std::expected<std::vector<RouteStep>, Error>> route_mode_with_pac(
    const ProxyMode& mode, const Url& url, std::optional<std::string_view> script, const PacPolicy& policy,
    const WaitCheck& check);

// Runs `script` for `url` (sanitised again here) and `host` under `policy`: on the pool
// within the policy's timeout, or on the calling thread without any deadline when the
// policy has no timeout.
std::expected<std::vector<RouteStep>, Error> evaluate_pac(std::string_view script, const Url& url,
                                                          std::string_view host, const PacPolicy& policy);

// The same, with `check` asked while a slot or the answer of the pool is waited for (see
// WaitCheck): nothing when it gave the wait up. A run on the calling thread (no timeout)
// does not wait, and asks nothing.
std::optional<std::expected<std::vector<RouteStep>, Error>> evaluate_pac(std::string_view script, const Url& url,
                                                                         std::string_view host,
                                                                         const PacPolicy& policy,
                                                                         const WaitCheck& check);

}  // namespace corvane::pac
