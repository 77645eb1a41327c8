/*
 * Renders a Host as text in two forms. Each visits the variant and picks its branch at compile
 * time from the held type: to_string gives the address form used in a URL, and debug_string gives
 * a tagged tuple.
 */
#include "host.h"

#include <type_traits>

#include "util/debug.h"

namespace corvane {

std::string to_string(const Host& h) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, Ipv4Addr>) {
          return corvane::to_string(v);
        } else {
          // Only Ipv6Addr reaches this branch. It is bracketed as a URL host is, so ::1 becomes
          // [::1].
          return "[" + corvane::to_string(v) + "]";
        }
      },
      h.value);
}

std::string debug_string(const Host& h) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // Only the domain is quoted, so Domain("x") shows as text while the addresses show bare.
          return debug::tuple("Domain", {debug::quoted(v)});
        } else if constexpr (std::is_same_v<T, Ipv4Addr>) {
          return debug::tuple("Ipv4", {corvane::to_string(v)});
        } else {
          return debug::tuple("Ipv6", {corvane::to_string(v)});
        }
      },
      h.value);
}

}  // namespace corvane
