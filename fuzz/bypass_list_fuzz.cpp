// The bypass list parsers of the three dialects on any text: every entry is a pattern,
// nothing or a rejected value, no piece of a planted password shows, and in the environment
// and kioslaverc dialects every accepted pattern's text form reads back as that same
// pattern. (Not in the GSettings dialect, which refuses some of its own forms, such as an
// IPv6 address in brackets without a port.)
//
// Variant 0: parse_bypass_list in the environment dialect; 1: in the kioslaverc dialect;
// 2 and 3: parse_bypass_entries in the GSettings dialect, the items separated by 0x1E.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bypass/bypass_parse.h"
#include "bypass/bypass_rules.h"
#include "fuzz_input.h"

namespace {

std::vector<std::string> items_of(std::string_view text) {
  std::vector<std::string> items;
  for (;;) {
    const std::size_t cut = text.find('\x1e');
    items.emplace_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return items;
    text.remove_prefix(cut + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  // A password cannot reach across items: the parsers take each on its own.
  const fuzz::Input input = fuzz::read_input(data, size, {.password_excludes = ",\x1e", .prefix_excludes = ""});

  BypassDialect dialect = BypassDialect::GSettings;
  BypassRules rules;
  switch (input.variant) {
    case 0:
      dialect = BypassDialect::Env;
      rules = parse_bypass_list(input.text, dialect);
      break;
    case 1:
      dialect = BypassDialect::Kioslaverc;
      rules = parse_bypass_list(input.text, dialect);
      break;
    default:
      rules = parse_bypass_entries(items_of(input.text), dialect);
      break;
  }

  fuzz::check_shown(input, debug_string(rules), "debug rendering of the rules");
  for (const RejectedValue& r : rules.rejected) fuzz::check_shown(input, r.redacted_input, "rejected value");
  for (const BypassPattern& p : rules.patterns) {
    const std::string text = to_string(p);
    fuzz::check_shown(input, text, "pattern text");
    if (dialect == BypassDialect::GSettings) continue;
    const BypassRules again = parse_bypass_list(text, dialect);
    // "*:" gives the wildcard "*" without a port, written "*", which reads back as All:
    // the same hosts.
    const auto* w = std::get_if<BypassPattern::Wildcard>(&p.value);
    const bool all_hosts = w && w->pattern == "*" && !w->port && again.patterns.size() == 1 &&
                           std::holds_alternative<BypassPattern::All>(again.patterns[0].value);
    if (!all_hosts && (again.patterns.size() != 1 || !(again.patterns[0] == p) || !again.rejected.empty())) {
      fuzz::fail("pattern text does not read back", debug_string(p) + " -> " + text + " -> " + debug_string(again));
    }
  }
  return 0;
}
