// The class Route: where a request to one URL goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::py {

// The five values of a route, set once when it is made.
struct RouteValue {
  std::string kind;  // "steps", "pac", "pac-inline" or "wpad"
  std::optional<std::vector<std::string>> steps;
  std::optional<std::string> pac_url;
  std::optional<std::string> script;
  std::string engine;  // "none" or "quickjs"
};

}  // namespace corvane::py
