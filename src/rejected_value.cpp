/*
 * Renders diagnostic kinds, origins and rejected values as text for debugging. A RejectedValue is
 * shown as a record of its kind, origin, quoted masked input and optional scheme.
 */
#include "rejected_value.h"

#include "util/debug.h"

namespace corvane {

std::string_view to_string(DiagnosticKind k) {
  switch (k) {
    case DiagnosticKind::InvalidProxyEndpoint: return "InvalidProxyEndpoint";
    case DiagnosticKind::InvalidBypassPattern: return "InvalidBypassPattern";
    case DiagnosticKind::UnsupportedMapping: return "UnsupportedMapping";
  }
  // Out-of-range values render as UnsupportedMapping.
  return "UnsupportedMapping";
}

std::string debug_string(const Origin& o) {
  switch (o.kind) {
    case Origin::Kind::BypassList: return "BypassList";
    // BypassList carries no name and is rendered bare; the other kinds wrap their quoted variable
    // or key name.
    case Origin::Kind::EnvironmentVariable: return debug::tuple("EnvironmentVariable", {debug::quoted(o.name)});
    case Origin::Kind::Kioslaverc: return debug::tuple("Kioslaverc", {debug::quoted(o.name)});
    case Origin::Kind::GSettings: return debug::tuple("GSettings", {debug::quoted(o.name)});
  }
  return "BypassList";
}

std::string debug_string(const RejectedValue& r) {
  return debug::record(
      "RejectedValue",
      {{"kind", std::string(to_string(r.kind))},
       {"source", debug_string(r.source)},
       {"redacted_input", debug::quoted(r.redacted_input)},
       {"scheme", debug::optional(r.scheme, [](ProxyKind k) { return std::string(debug_name(k)); })}});
}

}  // namespace corvane
