// The GNOME `ignore-hosts` list: GLib's own reading of each item runs before the common
// entry rules, so an item GLib would not take is refused even when the common rules
// would accept it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bypass/bypass_rules.h"
#include "util/ip.h"

namespace corvane {

// Removes trailing ASCII white space (space, tab, LF, FF, CR), as GLib trims an item.
std::string_view trim_glib_space(std::string_view text);

// Adds the items of an `ignore-hosts` list to `rules`. Once an item has an empty host
// part, every later item that is not an address block is refused.
void parse_ignore_hosts(BypassRules& rules, std::span<const std::string> items);

// An IP address literal, optionally followed by '/' and a prefix length, with no bits set
// beyond the prefix. A missing prefix means the whole address.
std::optional<IpNetwork> parse_glib_address_mask(std::string_view text);

// The host part of an item as GLib splits host and port ("[v6]:port", "host:port", or the
// whole text), with a leading "*." or '.' removed from a host that is no address literal.
// None when the item is malformed (no ']', no ':' after it, a non-digit port).
std::optional<std::string_view> split_glib_host_port(std::string_view text);

}  // namespace corvane
