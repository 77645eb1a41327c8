/*
 * Renders bypass patterns and rule sets as text and sets up the starting flags of each dialect.
 * to_string gives the entry form a pattern would be written in, while the debug_string functions
 * give a structured record of every variant and of every BypassRules field through the debug
 * helpers. for_dialect is the one place here that chooses flags: Env starts with the broad
 * implicit set and both normalisations on, and the other dialects start with an empty implicit set
 * and both off.
 */
#include "bypass/bypass_rules.h"

#include <string>
#include <type_traits>
#include <variant>

#include "util/debug.h"

namespace corvane {

namespace {

// Writes ':' and the port only when a port is set, so a pattern without one renders as its bare
// host; port 8080 turns "corp.lan" into "corp.lan:8080".
void append_port(std::string& out, const std::optional<Port>& port) {
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
}

// A present port is shown as its decimal number and an absent one in the none form of
// debug::optional.
std::string port_debug(const std::optional<Port>& port) {
  return debug::optional(port, [](Port p) { return std::to_string(p); });
}

}  // namespace

std::string_view to_string(ImplicitBypass i) {
  switch (i) {
    case ImplicitBypass::Broad:
      return "Broad";
    case ImplicitBypass::Empty:
      return "Empty";
  }
  // Reached only for a value outside the enumerators, such as one cast from a stray integer; it
  // falls back to Broad, the default of the field in BypassRules.
  return "Broad";
}

BypassRules BypassRules::for_dialect(BypassDialect d) {
  BypassRules rules;
  // Only Env gets Broad with ipv4_mapped_as_ipv4 and strip_trailing_dot set; GSettings and
  // Kioslaverc get Empty with both false, and every other field keeps its default.
  const bool env = d == BypassDialect::Env;
  rules.implicit = env ? ImplicitBypass::Broad : ImplicitBypass::Empty;
  rules.ipv4_mapped_as_ipv4 = env;
  rules.strip_trailing_dot = env;
  return rules;
}

std::string to_string(const BypassPattern& p) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BypassPattern::All>) {
          return "*";
        } else if constexpr (std::is_same_v<T, BypassPattern::Local>) {
          return "<local>";
        } else if constexpr (std::is_same_v<T, BypassPattern::SubtractImplicit>) {
          return "<-loopback>";
        } else if constexpr (std::is_same_v<T, BypassPattern::Cidr>) {
          return to_string(v.network);
        } else if constexpr (std::is_same_v<T, BypassPattern::Exact>) {
          std::string out;
          if (const auto* a4 = std::get_if<Ipv4Addr>(&v.host.value)) {
            out = to_string(*a4);
          } else if (const auto* a6 = std::get_if<Ipv6Addr>(&v.host.value)) {
            // IPv6 addresses are bracketed so that an appended port stays separable from the
            // address, as in "[::1]:8080".
            out = "[" + to_string(*a6) + "]";
          } else {
            out = std::get<std::string>(v.host.value);
          }
          append_port(out, v.port);
          return out;
        } else if constexpr (std::is_same_v<T, BypassPattern::Domain>) {
          // A suffix that also matches the domain itself is written without its leading dot:
          // suffix ".corp.lan" with match_self gives "corp.lan", and without it stays ".corp.lan".
          std::string out = v.match_self && v.suffix.starts_with('.') ? v.suffix.substr(1) : v.suffix;
          append_port(out, v.port);
          return out;
        } else {
          // The static_assert makes the if-constexpr chain exhaustive: a new alternative reaching
          // this branch fails to compile instead of being rendered as a wildcard.
          static_assert(std::is_same_v<T, BypassPattern::Wildcard>);
          std::string out = v.pattern;
          append_port(out, v.port);
          return out;
        }
      },
      p.value);
}

std::string debug_string(const BypassPattern& p) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BypassPattern::All>) {
          return "All";
        } else if constexpr (std::is_same_v<T, BypassPattern::Local>) {
          return "Local";
        } else if constexpr (std::is_same_v<T, BypassPattern::SubtractImplicit>) {
          return "SubtractImplicit";
        } else if constexpr (std::is_same_v<T, BypassPattern::Cidr>) {
          return debug::tuple("Cidr", {to_string(v.network)});
        } else if constexpr (std::is_same_v<T, BypassPattern::Exact>) {
          return debug::record("Exact", {{"host", debug_string(v.host)}, {"port", port_debug(v.port)}});
        } else if constexpr (std::is_same_v<T, BypassPattern::Domain>) {
          return debug::record("Domain", {{"suffix", debug::quoted(v.suffix)},
                                          {"match_self", debug::boolean(v.match_self)},
                                          {"port", port_debug(v.port)}});
        } else {
          static_assert(std::is_same_v<T, BypassPattern::Wildcard>);
          return debug::record("Wildcard", {{"pattern", debug::quoted(v.pattern)}, {"port", port_debug(v.port)}});
        }
      },
      p.value);
}

// Every field is listed in declaration order, with each pattern and each rejected value expanded
// through its own debug_string.
std::string debug_string(const BypassRules& r) {
  return debug::record(
      "BypassRules",
      {{"patterns", debug::list(r.patterns, [](const BypassPattern& p) { return debug_string(p); })},
       {"exclude_simple_hostnames", debug::boolean(r.exclude_simple_hostnames)},
       {"reversed_exceptions", debug::boolean(r.reversed_exceptions)},
       {"rejected", debug::list(r.rejected, [](const RejectedValue& v) { return debug_string(v); })},
       {"require_explicit_port", debug::boolean(r.require_explicit_port)},
       {"implicit", std::string(to_string(r.implicit))},
       {"ipv4_mapped_as_ipv4", debug::boolean(r.ipv4_mapped_as_ipv4)},
       {"strip_trailing_dot", debug::boolean(r.strip_trailing_dot)}});
}

}  // namespace corvane
