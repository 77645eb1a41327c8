// Which route a request to one URL takes under a configuration mode, without running a
// PAC script.
#pragma once

#include <expected>
#include <vector>

#include "error.h"
#include "proxy_mode.h"
#include "route_step.h"
#include "util/url.h"

namespace corvane {

// One step: Direct for a Direct mode, for a URL without a host and for a bypassed host;
// otherwise the proxy the manual settings give the URL's scheme. Fails with
// ProxyEntryUnusable when that setting was rejected when read, and with PacNotSupported
// for the PAC modes (Pac, PacInline, WpadAutoDetect).
std::expected<std::vector<RouteStep>, Error> route_mode(const ProxyMode& mode, const Url& url);

}  // namespace corvane
