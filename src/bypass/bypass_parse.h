// Turning a bypass list, in the dialect of the store it came from, into BypassRules.
//
// A list never fails as a whole: a refused entry becomes one rejected value inside the
// result (masked, without a reason), and every other entry still counts.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bypass/bypass_rules.h"
#include "error.h"

namespace corvane {

// The `no_proxy` environment variable: comma-separated entries.
BypassRules parse_no_proxy(std::string_view text);

// The KDE `NoProxyFor` value: comma-separated entries.
BypassRules parse_no_proxy_for(std::string_view text);

// A list of entries, one per item (GNOME `ignore-hosts` in dialect GSettings).
BypassRules parse_bypass_entries(std::span<const std::string> items, BypassDialect d);

// A comma-separated list, for the dialects Env and Kioslaverc.
BypassRules parse_bypass_list(std::string_view text, BypassDialect d);

// One entry: a pattern, nothing (an entry that reduces to nothing), or a refusal as an
// InvalidBypassPattern error whose input is the masked entry as trimmed for the dialect.
std::expected<std::optional<BypassPattern>, Error> parse_bypass_entry(std::string_view entry, BypassDialect d);

}  // namespace corvane
