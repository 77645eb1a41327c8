#include "rejected_text.h"

#include <algorithm>
#include <format>
#include <variant>

namespace corvane::py {

namespace {

// Appends the values of `mode` that `kept` does not hold yet.
void collect_mode(const ProxyMode& mode, std::vector<const RejectedValue*>& kept) {
  auto keep = [&kept](const std::vector<RejectedValue>& values) {
    for (const RejectedValue& value : values) {
      if (std::ranges::none_of(kept, [&value](const RejectedValue* k) { return *k == value; })) {
        kept.push_back(&value);
      }
    }
  };
  std::visit(
      [&keep]<class M>(const M& m) {
        if constexpr (std::is_same_v<M, ProxyMode::Manual>) {
          keep(m.rejected);
          keep(m.bypass.rejected);
        } else if constexpr (std::is_same_v<M, ProxyMode::Pac> || std::is_same_v<M, ProxyMode::PacInline>) {
          keep(m.rejected);
        }
      },
      mode.value);
}

}  // namespace

std::string rejected_text(const RejectedValue& value) {
  return std::format("{} from {}: {}", to_string(value.kind), debug_string(value.source), value.redacted_input);
}

std::vector<std::string> collect_rejected(const ProxyConfig& config) {
  // A configuration carries a handful of rejected values at most, so a linear search
  // for the ones already kept is all it takes.
  std::vector<const RejectedValue*> kept;
  collect_mode(config.effective, kept);
  for (const SourceEntry& entry : config.sources) collect_mode(entry.mode, kept);
  std::vector<std::string> texts;
  texts.reserve(kept.size());
  for (const RejectedValue* value : kept) texts.push_back(rejected_text(*value));
  return texts;
}

}  // namespace corvane::py
