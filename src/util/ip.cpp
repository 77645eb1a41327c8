/*
 * Parses IPv4 and IPv6 text into fixed-size addresses, prints them back in canonical form and
 * tests network membership. parse_ipv6 reads hex groups left to right, notes where "::" stood,
 * hands a trailing dotted quad to parse_ipv4 and finally moves the groups after the gap to the
 * end. The IPv6 printer first asks ipv4_mapped, then compresses the longest zero run. IpNetwork
 * keeps its address as written, so contains and truncated each build a mask from the prefix with
 * ipv4_mask or ipv6_mask before comparing or clearing bits.
 */
#include "util/ip.h"

#include <cstddef>

#include "util/ascii.h"

namespace corvane {

namespace {

using ascii::hex_value;
using ascii::is_digit;

// A prefix length of 1 to `max_digits` decimal digits, at most `max`.
std::optional<std::uint8_t> parse_prefix(std::string_view text, std::size_t max_digits,
                                         unsigned max) {
  // The digit limit refuses longer forms even when their value would fit, so with 2 digits for
  // IPv4 "032" fails; it also keeps the value far inside unsigned.
  if (text.empty() || text.size() > max_digits) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text) {
    if (!is_digit(c)) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// The netmask of a prefix length, for a 16-byte address.
std::array<std::uint8_t, 16> ipv6_mask(std::uint8_t prefix) {
  std::array<std::uint8_t, 16> mask{};
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const std::size_t first_bit = i * 8;
    // Byte i covers prefix bits 8i to 8i+7: full when the prefix reaches past them, partial when
    // it ends inside them, zero otherwise. Prefix 10: byte 0 is 0xff, byte 1 is 0xc0, the rest 0.
    if (prefix >= first_bit + 8) {
      mask[i] = 0xff;
    } else if (prefix > first_bit) {
      // The shift is wider than a byte (0xff << 6 is 0x3fc0), and the cast keeps its low 8 bits,
      // 0xc0.
      mask[i] = static_cast<std::uint8_t>(0xff << (8 - (prefix - first_bit)));
    }
  }
  return mask;
}

constexpr std::uint32_t ipv4_mask(std::uint8_t prefix) {
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart; prefix 8 gives
  // 0xff000000.
  if (prefix == 0) {
    return 0;
  }
  return prefix >= 32 ? ~std::uint32_t{0} : ~std::uint32_t{0} << (32 - prefix);
}

void append_hex(std::string& out, std::uint16_t group) {
  constexpr char digits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const auto nibble = static_cast<unsigned>(group >> shift) & 0xfu;
    // Leading zero nibbles are skipped, but the last nibble always prints, so a zero group is "0"
    // and 0x0db8 is "db8".
    if (nibble != 0 || started || shift == 0) {
      out.push_back(digits[nibble]);
      started = true;
    }
  }
}

}  // namespace

std::optional<Ipv4Addr> parse_ipv4(std::string_view text) {
  std::uint32_t bits = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') {
        return std::nullopt;
      }
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    // At most three digits are read per part, so "1234.0.0.0" stops after "123" and then fails for
    // want of a dot.
    while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t length = pos - start;
    // Refuses an empty part, a value over 255 and a leading zero such as "01"; a lone "0" passes.
    if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) {
      return std::nullopt;
    }
    bits = (bits << 8) | value;
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  return Ipv4Addr{bits};
}

std::optional<Ipv6Addr> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  std::size_t count = 0;
  std::optional<std::size_t> gap;  // index of the group where "::" stands
  std::size_t pos = 0;

  // A leading "::" puts the gap before group 0, and "::" alone is the all-zero address.
  if (text.starts_with("::")) {
    gap = 0;
    pos = 2;
    if (pos == text.size()) {
      return Ipv6Addr{};
    }
  } else if (text.starts_with(':')) {
    return std::nullopt;
  }

  while (true) {
    if (count == 8) {
      return std::nullopt;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    // A group takes at most four hex digits; a fifth then stands where ':' is expected and fails
    // below.
    while (pos < text.size() && pos - start < 4 && hex_value(text[pos]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(text[pos]));
      ++pos;
    }
    if (pos < text.size() && text[pos] == '.') {
      // A dotted quad fills the last 32 bits and ends the address.
      if (count > 6) {
        return std::nullopt;
      }
      const auto v4 = parse_ipv4(text.substr(start));
      if (!v4) {
        return std::nullopt;
      }
      groups[count++] = static_cast<std::uint16_t>(v4->bits >> 16);
      groups[count++] = static_cast<std::uint16_t>(v4->bits & 0xffff);
      break;
    }
    // No hex digit where a group must stand, as after the gap in "1:::2" or at a stray character.
    if (pos == start) {
      return std::nullopt;
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (pos == text.size()) {
      break;
    }
    if (text[pos] != ':') {
      return std::nullopt;
    }
    ++pos;
    // A second colon marks the gap, recorded as the number of groups before it; a second gap
    // fails, and "::" at the very end closes the address.
    if (pos < text.size() && text[pos] == ':') {
      if (gap) {
        return std::nullopt;
      }
      gap = count;
      ++pos;
      if (pos == text.size()) {
        break;
      }
    } else if (pos == text.size()) {
      return std::nullopt;
    }
  }

  if (gap) {
    // "::" stands for at least one group of zeros.
    if (count == 8) {
      return std::nullopt;
    }
    // The groups after the gap move to the end, copied from the top down so that no source is
    // overwritten before it is read, and the gap fills with zeros: "1::2" reads 2 groups with gap
    // 1, so group 2 moves to index 7 and indices 1 to 6 are cleared.
    const std::size_t tail = count - *gap;
    for (std::size_t i = 0; i < tail; ++i) {
      groups[7 - i] = groups[count - 1 - i];
    }
    for (std::size_t i = *gap; i < 8 - tail; ++i) {
      groups[i] = 0;
    }
  } else if (count != 8) {
    return std::nullopt;
  }

  Ipv6Addr out;
  for (std::size_t i = 0; i < 8; ++i) {
    // Each group is stored high byte first.
    out.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  return out;
}

std::optional<IpAddr> parse_ip(std::string_view text) {
  if (auto v4 = parse_ipv4(text)) {
    return IpAddr{*v4};
  }
  if (auto v6 = parse_ipv6(text)) {
    return IpAddr{*v6};
  }
  return std::nullopt;
}

std::string to_string(Ipv4Addr a) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) {
      out.push_back('.');
    }
    out += std::to_string((a.bits >> shift) & 0xffu);
  }
  return out;
}

std::string to_string(Ipv6Addr a) {
  if (const auto v4 = ipv4_mapped(a)) {
    return "::ffff:" + to_string(*v4);
  }
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>((a.bytes[2 * i] << 8) | a.bytes[2 * i + 1]);
  }
  // The longest run of at least two zero groups; the first one wins a tie.
  std::size_t best_start = 8;
  // Starting at length 1 keeps a single zero group from winning, so it prints as "0"; best_start
  // stays 8, an index never reached, when no run qualifies.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) {
      ++j;
    }
    // Strictly longer only, so on a tie the earlier run stays.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }

  std::string out;
  out.reserve(39);
  for (std::size_t i = 0; i < 8; ++i) {
    // The "::" carries its own colons and the loop then resumes after the run; since the separator
    // test skips ':' after a colon, "1::2" gets no third colon.
    if (i == best_start) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') {
      out.push_back(':');
    }
    append_hex(out, groups[i]);
  }
  return out;
}

std::string to_string(const IpAddr& a) {
  return std::visit([](const auto& x) { return to_string(x); }, a);
}

std::optional<Ipv4Addr> ipv4_mapped(Ipv6Addr a) {
  // Bytes 0 to 9 zero and bytes 10 and 11 set to 0xff form the IPv4-mapped prefix; the last four
  // bytes are the IPv4 address.
  for (std::size_t i = 0; i < 10; ++i) {
    if (a.bytes[i] != 0) {
      return std::nullopt;
    }
  }
  if (a.bytes[10] != 0xff || a.bytes[11] != 0xff) {
    return std::nullopt;
  }
  return Ipv4Addr{(std::uint32_t{a.bytes[12]} << 24) | (std::uint32_t{a.bytes[13]} << 16) |
                  (std::uint32_t{a.bytes[14]} << 8) | std::uint32_t{a.bytes[15]}};
}

std::optional<IpNetwork> IpNetwork::parse(std::string_view text) {
  // The first '/' splits address from prefix; a further '/' lands in the prefix and fails its
  // digit check.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view address = text.substr(0, slash);
  const std::string_view prefix = text.substr(slash + 1);
  if (const auto v4 = parse_ipv4(address)) {
    const auto p = parse_prefix(prefix, 2, 32);
    if (!p) {
      return std::nullopt;
    }
    return IpNetwork{*v4, *p};
  }
  if (const auto v6 = parse_ipv6(address)) {
    const auto p = parse_prefix(prefix, 3, 128);
    if (!p) {
      return std::nullopt;
    }
    return IpNetwork{*v6, *p};
  }
  return std::nullopt;
}

bool IpNetwork::contains(const IpAddr& a) const {
  // Families must match: an IPv4 address is never compared with an IPv4-mapped IPv6 network.
  if (a.index() != addr.index()) {
    return false;
  }
  if (const auto* net4 = std::get_if<Ipv4Addr>(&addr)) {
    const std::uint32_t mask = ipv4_mask(prefix);
    return (net4->bits & mask) == (std::get<Ipv4Addr>(a).bits & mask);
  }
  const auto& net6 = std::get<Ipv6Addr>(addr).bytes;
  const auto& other = std::get<Ipv6Addr>(a).bytes;
  const auto mask = ipv6_mask(prefix);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if ((net6[i] & mask[i]) != (other[i] & mask[i])) {
      return false;
    }
  }
  return true;
}

IpNetwork IpNetwork::truncated() const {
  if (const auto* net4 = std::get_if<Ipv4Addr>(&addr)) {
    return IpNetwork{Ipv4Addr{net4->bits & ipv4_mask(prefix)}, prefix};
  }
  Ipv6Addr out = std::get<Ipv6Addr>(addr);
  const auto mask = ipv6_mask(prefix);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    out.bytes[i] = static_cast<std::uint8_t>(out.bytes[i] & mask[i]);
  }
  return IpNetwork{out, prefix};
}

bool IpNetwork::is_truncated() const { return truncated().addr == addr; }

std::string to_string(const IpNetwork& n) {
  // The address prints as written, bits beyond the prefix included.
  return to_string(n.addr) + "/" + std::to_string(n.prefix);
}

}  // namespace corvane
