/*
 * Reads GNOME ignore-hosts items the way GLib does before handing them to the common entry rules.
 * Each item is made valid UTF-8 and trimmed at its end, and an address block is taken directly as
 * a Cidr pattern; otherwise the host part is split off and the item is either refused here or
 * passed to add_entry in the GSettings dialect. One flag carried through the loop remembers an
 * item with an empty host, after which every later item that is not a block is refused, so item
 * order matters.
 */
#include "bypass/ignore_hosts.h"

#include <algorithm>
#include <string>
#include <variant>

#include "proxy_address.h"
#include "util/redact.h"
#include "util/unicode.h"

namespace corvane {

namespace {

// Also true for an empty text, which lets an empty port after ':' pass the port checks below.
bool all_ascii_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Hosts GLib itself would not take from `ignore-hosts`, although the common entry rules
// might: the list tokens, non-ASCII names, a trailing dot, a block with host bits, and an
// IPv4 address in one of the URL parser's lenient forms.
bool refused_by_glib(std::string_view host) {
  // Compared without regard to ASCII case, so "<LOCAL>" is refused as well.
  if (unicode::ascii_iequals(host, "<local>") || unicode::ascii_iequals(host, "<-loopback>")) return true;
  if (!unicode::is_ascii(host)) return true;
  if (host.ends_with('.')) return true;
  if (host.find('/') != std::string_view::npos) return true;
  // Only a text that is no strict IP literal is tried with the lenient proxy-host parser; if that
  // still yields an IPv4 address, the item is refused.
  if (!parse_ip(host)) {
    auto parsed = parse_proxy_host(host);
    if (parsed && std::holds_alternative<Ipv4Addr>(parsed->value)) return true;
  }
  return false;
}

// The refused item is stored masked through redact() and without a reason.
void refuse(BypassRules& rules, std::string_view item) {
  rules.rejected.push_back(
      RejectedValue{DiagnosticKind::InvalidBypassPattern, Origin::bypass_list(), redact(item), std::nullopt});
}

void add_item(BypassRules& rules, std::string_view item, bool& empty_host_seen) {
  // Only trailing space is trimmed, so leading spaces stay part of the item.
  const std::string_view e = trim_glib_space(item);
  // Blocks are checked before the flag, so an address block is still accepted after an empty host
  // has been seen.
  if (auto network = parse_glib_address_mask(e)) {
    rules.patterns.push_back(BypassPattern{BypassPattern::Cidr{*network}});
    return;
  }
  const auto host = split_glib_host_port(e);
  if (!host) {
    refuse(rules, e);
    return;
  }
  if (host->empty()) {
    // GLib stops honouring the rest of the list after such an item; the item itself may
    // still reduce to nothing or be refused by the common rules.
    empty_host_seen = true;
    // An item that is empty after trimming adds nothing at all but still sets the flag; ":80" has
    // an empty host too and goes on to the common rules.
    if (!e.empty()) rules.add_entry(e, BypassDialect::GSettings);
    return;
  }
  if (empty_host_seen || refused_by_glib(*host)) {
    refuse(rules, e);
    return;
  }
  rules.add_entry(e, BypassDialect::GSettings);
}

}  // namespace

std::string_view trim_glib_space(std::string_view text) {
  // find_last_not_of gives npos when the text is empty or all white space, which yields an empty
  // view.
  const std::size_t end = text.find_last_not_of(" \t\n\f\r");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::optional<IpNetwork> parse_glib_address_mask(std::string_view text) {
  const std::size_t slash = text.find('/');
  const auto address = parse_ip(text.substr(0, slash));
  if (!address) return std::nullopt;
  // Without a slash the prefix is the full width, 32 or 128, so a bare address becomes a
  // single-address network.
  const unsigned max_prefix = std::holds_alternative<Ipv4Addr>(*address) ? 32 : 128;
  unsigned prefix = max_prefix;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
    prefix = 0;
    for (char c : digits) {
      // Leading zeros are allowed, so "/008" reads as 8; the cap of 255 stops a long digit string
      // before it can overflow, and the real limit is checked after the loop.
      prefix = prefix * 10 + static_cast<unsigned>(c - '0');
      if (prefix > 255) return std::nullopt;
    }
    if (prefix > max_prefix) return std::nullopt;
  }
  IpNetwork network{*address, static_cast<std::uint8_t>(prefix)};
  if (!network.is_truncated()) return std::nullopt;
  return network;
}

std::optional<std::string_view> split_glib_host_port(std::string_view text) {
  std::string_view host;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    // A bracketed host must be followed by ':' and a port, so "[::1]" alone is malformed while
    // "[::1]:" with an empty port passes.
    if (close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    if (!all_ascii_digits(text.substr(close + 2))) return std::nullopt;
    host = text.substr(1, close - 1);
  } else {
    const std::size_t colon = text.find(':');
    // Only a single ':' separates a port; with two or more, as in "::1", the whole text is the
    // host.
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
      if (!all_ascii_digits(text.substr(colon + 1))) return std::nullopt;
      host = text.substr(0, colon);
    } else {
      host = text;
    }
  }
  // Wildcard and dot prefixes are removed only from names, so "*.corp.lan" gives "corp.lan"; the
  // stripped host serves only the checks in add_item, which still passes the whole trimmed item to
  // add_entry.
  if (!parse_ip(host)) {
    if (host.starts_with("*.")) {
      host.remove_prefix(2);
    } else if (host.starts_with('.')) {
      host.remove_prefix(1);
    }
  }
  return host;
}

void parse_ignore_hosts(BypassRules& rules, std::span<const std::string> items) {
  bool empty_host_seen = false;
  for (const std::string& item : items) {
    // An invalid byte sequence is converted lossily instead of dropped, so the item keeps its
    // place in the order and can still set the empty-host flag.
    if (unicode::is_valid_utf8(item)) {
      add_item(rules, item, empty_host_seen);
    } else {
      add_item(rules, unicode::to_valid_utf8_lossy(item), empty_host_seen);
    }
  }
}

}  // namespace corvane
