// The one text in which a rejected value is shown to Python, and the rejected values of a
// whole configuration.
#pragma once

#include <string>
#include <vector>

#include "proxy_config.h"
#include "rejected_value.h"

namespace corvane::py {

// "<kind> from <origin>: <masked value>", as
// InvalidProxyEndpoint from EnvironmentVariable("http_proxy"): http://[::1
// The value is the stored, already masked text; the kind of proxy it was meant for is not
// shown.
std::string rejected_text(const RejectedValue& value);

// The rejected values of the effective mode, then of each source's mode in order (of a
// manual mode its own list, then its bypass list's), each kept once, as texts.
std::vector<std::string> collect_rejected(const ProxyConfig& config);

}  // namespace corvane::py
