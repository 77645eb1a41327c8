/*
 * Renders a ProxySetting by visiting its variant and delegating Use and Unusable to the endpoint's
 * and the rejected value's own debug_string.
 */
#include "proxy_setting.h"

#include <type_traits>

#include "util/debug.h"

namespace corvane {

std::string debug_string(const ProxySetting& s) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ProxySetting::Disabled>) {
          return "Disabled";
        } else if constexpr (std::is_same_v<T, ProxySetting::Use>) {
          return debug::tuple("Use", {debug_string(v)});
        } else {
          // Unusable is the only alternative left of the three.
          return debug::tuple("Unusable", {debug_string(v)});
        }
      },
      s.value);
}

}  // namespace corvane
