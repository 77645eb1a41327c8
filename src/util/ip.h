// IP addresses in their standard text forms, and IP networks.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane {

struct Ipv4Addr {
  std::uint32_t bits = 0;  // in host order: 127.0.0.1 is 0x7f000001
  friend constexpr auto operator<=>(const Ipv4Addr&, const Ipv4Addr&) = default;
};

struct Ipv6Addr {
  std::array<std::uint8_t, 16> bytes{};
  friend constexpr auto operator<=>(const Ipv6Addr&, const Ipv6Addr&) = default;
};

using IpAddr = std::variant<Ipv4Addr, Ipv6Addr>;

// Strict dotted quad: four decimal parts of 1 to 3 digits, each at most 255, no leading
// zero in a part of several digits.
std::optional<Ipv4Addr> parse_ipv4(std::string_view text);

// The text forms of RFC 4291 section 2.2: full, with "::", with a trailing dotted quad.
// No brackets, no zone index, no surrounding white space.
std::optional<Ipv6Addr> parse_ipv6(std::string_view text);

// Either of the two above.
std::optional<IpAddr> parse_ip(std::string_view text);

// Dotted quad.
std::string to_string(Ipv4Addr a);
// RFC 5952: lower-case hexadecimal, the longest run of two or more zero groups as "::"
// (the first such run on a tie), an IPv4-mapped address as "::ffff:a.b.c.d".
std::string to_string(Ipv6Addr a);
std::string to_string(const IpAddr& a);

// a.b.c.d for an address of the form ::ffff:a.b.c.d.
std::optional<Ipv4Addr> ipv4_mapped(Ipv6Addr a);

// An address and a prefix length; the address is kept as written (it may have bits set
// beyond the prefix), while containment always compares under the prefix mask.
struct IpNetwork {
  IpAddr addr;
  std::uint8_t prefix = 0;

  // "a/p" where a is an IP address literal and p has 1-2 digits (at most 32) for IPv4 or
  // 1-3 digits (at most 128) for IPv6.
  static std::optional<IpNetwork> parse(std::string_view text);

  // Whether `a` lies in the block; families must agree.
  bool contains(const IpAddr& a) const;
  // The same network with every bit beyond the prefix cleared.
  IpNetwork truncated() const;
  // Whether the address has no bits set beyond the prefix.
  bool is_truncated() const;

  friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};

// "10.0.0.0/8", "fe80::/10".
std::string to_string(const IpNetwork& n);

}  // namespace corvane
