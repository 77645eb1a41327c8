/*
 * Names the Source and Precedence values and renders source entries and store results for
 * debugging.
 */
#include "source.h"

#include "util/debug.h"

namespace corvane {

std::string_view name(Source s) {
  switch (s) {
    case Source::GSettings:
      return "GSettings";
    case Source::Kioslaverc:
      return "Kioslaverc";
    case Source::KioslavercEnv:
      return "KioslavercEnv";
    case Source::Portal:
      return "Portal";
    case Source::Env:
      return "Env";
  }
  return "Env";  // not reached: every value is named above
}

// Gives an owned copy of the name for callers that need a std::string.
std::string to_string(Source s) { return std::string(name(s)); }

std::string_view debug_name(Precedence p) {
  switch (p) {
    case Precedence::BeforeSystem:
      return "BeforeSystem";
    case Precedence::AfterSystem:
      return "AfterSystem";
    case Precedence::Ignore:
      return "Ignore";
  }
  return "Ignore";  // not reached
}

// Renders as a pair of the source name and the mode, for example (Env, Direct).
std::string debug_string(const SourceEntry& e) { return debug::pair(name(e.source), debug_string(e.mode)); }

std::string debug_string(const StoreResult& r) {
  if (const auto* f = std::get_if<StoreResult::Found>(&r.value)) {
    return debug::tuple("Found", {std::string(name(f->source)), debug_string(f->mode)});
  }
  // Anything that is not Found is either Missing or Unconfigured, the only two alternatives left.
  return std::holds_alternative<StoreResult::Missing>(r.value) ? "Missing" : "Unconfigured";
}

}  // namespace corvane
