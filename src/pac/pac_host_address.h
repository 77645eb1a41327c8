// How the PAC host functions find the IPv4 address of a host: literals first, then, when
// the policy allows it, the system resolver.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "pac/pac_policy.h"
#include "util/ip.h"

struct addrinfo;

namespace corvane::pac {

// The longest host text, trimmed, that pac_host_address reads: a domain name has at most
// 253 characters, and each of them takes at most four bytes in any other spelling the host
// parser reads (three when percent-encoded, up to four as a Unicode character that its
// ASCII form spells with at least one). A longer text has no address, whatever it holds.
inline constexpr std::size_t kMaxHostTextBytes = 4 * 253;

// Whether the address lies in a range that is not publicly routed: this network, private,
// shared, loopback, link-local, protocol assignments, documentation, relay anycast,
// benchmarking, multicast and reserved (up to 255.255.255.255).
bool is_non_public_address(Ipv4Addr a);

// Exactly four "."-separated parts of 1 to 3 ASCII digits, each at most 255; leading
// zeros are allowed ("010" is ten). Nothing is trimmed.
std::optional<Ipv4Addr> parse_dotted_quad(std::string_view text);

// The first IPv4 address of a resolver answer list, in its order: IPv4 entries, and
// IPv4-mapped IPv6 entries as their embedded address; other entries are skipped. Unless
// `allow_internal`, addresses in the non-public ranges are passed over.
std::optional<Ipv4Addr> first_usable_ipv4(const addrinfo* list, bool allow_internal);

// Looks the name up with getaddrinfo when the policy allows lookups, and picks the answer
// with first_usable_ipv4. No address when lookups are off, the name is empty or holds a
// NUL, or the lookup fails in any way. Blocks for as long as the resolver takes.
std::optional<Ipv4Addr> resolve_for_pac(std::string_view name, const PacPolicy& policy);

// The address of a host text as dnsResolve, isInNet and isResolvable see it: an IPv4
// literal in any form the URL host parser reads (whatever the policy says), an IPv6
// literal (bare or in brackets; it has no IPv4 answer but counts as resolvable), or else
// the address that name resolution gives the text trimmed of white space. None when
// there is no address, and at once for a trimmed text longer than kMaxHostTextBytes.
std::optional<IpAddr> pac_host_address(std::string_view host, const PacPolicy& policy);

}  // namespace corvane::pac
