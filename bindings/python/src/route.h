// Snapshot.route() and the class Route: where a request to one URL goes.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exception.h"
#include "pac/pac_policy.h"
#include "pac/route_request.h"
#include "proxy_mode.h"
#include "route_step.h"

namespace corvane::py {

// What kind of answer a Route holds.
enum class RouteKind : std::uint8_t { Steps, Pac, PacInline, Wpad };

// "steps", "pac", "pac-inline", "wpad".
std::string_view to_string(RouteKind kind);

// The five values of a route, set once when it is made. Exactly one of `steps`, `pac_url`
// and `script` is set for the kinds Steps, Pac and PacInline; none for Wpad.
struct RouteValue {
  RouteKind kind = RouteKind::Steps;
  std::optional<std::vector<std::string>> steps;  // "direct" or proxy URLs with credentials
  std::optional<std::string> pac_url;
  std::optional<std::string> script;
  PacEngine engine = PacEngine::None;

  friend bool operator==(const RouteValue&, const RouteValue&) = default;
};

// None or "none" -> None, "native", "quickjs", "auto"; exact, case-sensitive.
std::expected<PacEngine, BindingError> parse_pac_engine(std::optional<std::string_view> pac);

inline constexpr std::size_t kMaxScriptBytes = 1024 * 1024;

// The rules between the engine, a script and wpad, then the script's length (in UTF-8
// bytes); the first failure wins.
std::expected<RouteOptions, BindingError> check_route_options(PacEngine engine, std::optional<std::string> script,
                                                              bool wpad, const PacPolicy& policy);

// "direct", or the step's proxy URL with its credentials.
std::expected<std::string, BindingError> step_url_text(const RouteStep& step);

std::expected<RouteValue, BindingError> route_to_fields(RouteResult result);

// The URL with its password shown as "***"; any other text, and a URL without a password,
// unchanged.
std::string mask_url_password(std::string_view text);

// The body of Snapshot.route() for a snapshot in `mode`: binds and checks the arguments,
// routes with the interpreter released, and answers a new Route (null with the failure set).
PyObject* snapshot_route(const ProxyMode& mode, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace corvane::py
