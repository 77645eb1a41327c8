/*
 * Turns host text into an address for the PAC host functions. pac_host_address tries literals
 * first: bracketed or bare IPv6, and IPv4 through the URL host parser. Only then does it fall back
 * to resolve_for_pac, which calls getaddrinfo and keeps the first answer that first_usable_ipv4
 * accepts. Unless the policy allows internal addresses, that filter drops anything in kNonPublic.
 * parse_dotted_quad is a stricter separate reader that none of the other functions here calls.
 */
#include "pac/pac_host_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "proxy_address.h"
#include "util/ascii.h"
#include "util/unicode.h"

namespace corvane::pac {
namespace {

// An IPv4 range in host byte order: an address lies in it when its bits, masked, equal the base.
struct Block {
  std::uint32_t base;
  std::uint32_t mask;
};

// Zero is handled apart because shifting a 32-bit value by 32 is undefined; for example, 12 gives
// 0xFFF00000.
constexpr std::uint32_t prefix_mask(int bits) { return bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits); }
constexpr std::uint32_t quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// Each base has no bits set outside its mask, so the masked comparison matches exactly that range;
// the last block, 240/4, reaches 255.255.255.255.
constexpr std::array<Block, 15> kNonPublic{{
    {quad(0, 0, 0, 0), prefix_mask(8)},
    {quad(10, 0, 0, 0), prefix_mask(8)},
    {quad(100, 64, 0, 0), prefix_mask(10)},
    {quad(127, 0, 0, 0), prefix_mask(8)},
    {quad(169, 254, 0, 0), prefix_mask(16)},
    {quad(172, 16, 0, 0), prefix_mask(12)},
    {quad(192, 0, 0, 0), prefix_mask(24)},
    {quad(192, 0, 2, 0), prefix_mask(24)},
    {quad(192, 88, 99, 0), prefix_mask(24)},
    {quad(192, 168, 0, 0), prefix_mask(16)},
    {quad(198, 18, 0, 0), prefix_mask(15)},
    {quad(198, 51, 100, 0), prefix_mask(24)},
    {quad(203, 0, 113, 0), prefix_mask(24)},
    {quad(224, 0, 0, 0), prefix_mask(4)},
    {quad(240, 0, 0, 0), prefix_mask(4)},
}};

struct AddrinfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

bool is_non_public_address(Ipv4Addr a) {
  for (const Block& b : kNonPublic) {
    if ((a.bits & b.mask) == b.base) return true;
  }
  return false;
}

std::optional<Ipv4Addr> parse_dotted_quad(std::string_view text) {
  std::uint32_t bits = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos == text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && ascii::is_digit(text[pos])) {
      // Capping at three digits keeps the value below 1000, so it cannot overflow, and rejects
      // "0255" even though its value is at most 255.
      if (++digits > 3) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    bits = bits << 8 | value;
  }
  // Text after the fourth part, as in "1.2.3.4.", makes it no address.
  if (pos != text.size()) return std::nullopt;
  return Ipv4Addr{bits};
}

std::optional<Ipv4Addr> first_usable_ipv4(const addrinfo* list, bool allow_internal) {
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addr == nullptr) continue;
    std::optional<Ipv4Addr> candidate;
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin{};
      // Copying into a local reads the socket address without relying on its alignment or type.
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      candidate = Ipv4Addr{ntohl(sin.sin_addr.s_addr)};
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, ai->ai_addr, sizeof sin6);
      Ipv6Addr v6;
      std::memcpy(v6.bytes.data(), &sin6.sin6_addr, v6.bytes.size());
      candidate = ipv4_mapped(v6);
    }
    if (!candidate) continue;
    // A passed-over address does not end the search: later entries are still tried.
    if (allow_internal || !is_non_public_address(*candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<Ipv4Addr> resolve_for_pac(std::string_view name, const PacPolicy& policy) {
  if (!policy.resolve_dns || name.empty()) return std::nullopt;
  // c_str would cut the name at the NUL, which would look up a different, shorter name.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string node(name);
  addrinfo hints{};
  hints.ai_flags = 0;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  addrinfo* raw = nullptr;
  if (getaddrinfo(node.c_str(), nullptr, &hints, &raw) != 0) return std::nullopt;
  // Frees the answer list on every return below.
  const std::unique_ptr<addrinfo, AddrinfoFree> list(raw);
  return first_usable_ipv4(list.get(), policy.allow_internal_addresses);
}

std::optional<IpAddr> pac_host_address(std::string_view host, const PacPolicy& policy) {
  const std::string_view trimmed = unicode::trim_white_space(host);
  if (trimmed.size() > kMaxHostTextBytes) return std::nullopt;
  std::string_view literal = trimmed;
  // The brackets come off only when what they hold is valid IPv6; otherwise the whole text goes on
  // to the parsers.
  if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
    const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
    if (parse_ipv6(inner)) literal = inner;
  }
  if (const std::expected<Host, std::string> parsed = parse_proxy_host(literal)) {
    if (const auto* v4 = std::get_if<Ipv4Addr>(&parsed->value)) return IpAddr{*v4};
  }
  if (const std::optional<Ipv6Addr> v6 = parse_ipv6(literal)) return IpAddr{*v6};
  // The resolver gets the trimmed text, brackets included, not the stripped literal.
  if (const std::optional<Ipv4Addr> resolved = resolve_for_pac(trimmed, policy)) return IpAddr{*resolved};
  return std::nullopt;
}

}  // namespace corvane::pac
