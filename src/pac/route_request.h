// One routing request as a caller makes it: a URL text, a configuration mode and the
// caller's choice of PAC engine, script and policy; answered by steps, by evaluating a PAC
// script, or by a pending answer that names what a PAC configuration still needs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "pac/pac_policy.h"
#include "pac/wait_check.h"
#include "proxy_mode.h"
#include "route_step.h"
#include "util/url.h"

namespace corvane {

// Who runs a PAC configuration. None: nobody (the default). Native: the operating system's
// resolver, which does not exist here, so it never evaluates. Quickjs: the embedded engine.
// Auto: the caller leaves the choice open; evaluates like Quickjs. An answer names only
// None or Quickjs.
enum class PacEngine : std::uint8_t { None, Native, Quickjs, Auto };

// "none", "native", "quickjs", "auto".
std::string_view to_string(PacEngine engine);

// A caller's choices, already checked against each other.
struct RouteOptions {
  PacPolicy policy;
  std::optional<std::string> script;  // the caller's PAC script
  bool wpad = false;                  // checked by the caller; changes no answer
  PacEngine engine = PacEngine::None;
};

struct RouteResult {
  struct Pac {
    std::string url;  // the PAC URL's serialisation, credentials included
    friend bool operator==(const Pac&, const Pac&) = default;
  };
  struct PacInline {
    std::string script;  // the stored script
    friend bool operator==(const PacInline&, const PacInline&) = default;
  };
  struct Wpad {
    friend bool operator==(const Wpad&, const Wpad&) = default;
  };

  std::variant<std::vector<RouteStep>, Pac, PacInline, Wpad> value;
  PacEngine engine = PacEngine::None;  // None or Quickjs

  friend bool operator==(const RouteResult&, const RouteResult&) = default;
};

// Why a request failed: the URL text does not parse, routing or evaluation failed, or the
// caller's check gave up waiting for the evaluation.
using RouteFailure = std::variant<UrlError, Error, pac::WaitAbandoned>;

// Parses `url` (absolute, no base) and routes it under `mode`:
// - Direct and Manual modes: route_mode;
// - a PAC mode and a URL without a host (or with an empty one): one Direct step, whatever
//   the engine, the script and wpad say;
// - a caller's script with engine Native: PacEngineUnavailable;
// - a caller's script with Quickjs or Auto: that script is evaluated;
// - no caller's script, a PacInline mode and Quickjs or Auto: the stored script is evaluated;
// - otherwise the pending answer: Pac with the PAC URL, PacInline with the stored script,
//   or Wpad.
// Evaluated steps come with engine Quickjs, everything else with None. While an evaluation
// is waited for, `check` is asked now and then whether to go on (see WaitCheck); when it
// gives up, the failure is WaitAbandoned. Without a check that never happens.
std::expected<RouteResult, RouteFailure> route_request(const ProxyMode& mode, std::string_view url,
                                                       const RouteOptions& options,
                                                       const pac::WaitCheck& check = {});

}  // namespace corvane
