/*
 * Parses an optional port number and splits host:port text, giving back a reason text rather than
 * the input on failure. split_host_port finds where a port would begin, after the closing bracket
 * of an IPv6 literal or after the single colon of other text, and hands what follows to
 * parse_port. parse_port describes bad text only by counts of its digits and other characters.
 */
#include "util/host_port.h"

#include <format>

#include "util/ascii.h"
#include "util/unicode.h"

namespace corvane {
namespace {

using ascii::is_digit;

}  // namespace

std::expected<std::optional<Port>, std::string> parse_port(std::string_view text) {
  if (text.empty()) return std::optional<Port>{};

  std::size_t digits = 0;
  for (const char c : text) {
    if (is_digit(c)) ++digits;
  }

  // All ASCII digits: the value is built up and stops as soon as it passes 65535, so a long run of
  // digits cannot overflow uint32; "70000" stops there and is refused.
  if (digits == text.size()) {
    std::uint32_t value = 0;
    for (const char c : text) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) break;
    }
    if (value <= 65535) return std::optional<Port>{static_cast<Port>(value)};
    return std::unexpected(
        std::format("invalid port: {}-digit number is out of the 0-65535 range", unicode::count_chars(text)));
  }

  // Counted in characters: a non-ASCII character is one "other", whatever its length in bytes.
  const std::size_t chars = unicode::count_chars(text);
  // Each digit byte is one character, so digits never exceeds chars: "8a" gives 2 characters, 1
  // digit, 1 other.
  const std::size_t others = chars - digits;
  return std::unexpected(
      std::format("invalid port: {} character{} ({} ASCII digit{}, {} other), expected only ASCII digits 0-9", chars,
                  chars == 1 ? "" : "s", digits, digits == 1 ? "" : "s", others));
}

std::expected<HostPort, std::string> split_host_port(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("unbalanced '[' in IPv6 literal"));
    const std::string_view host = text.substr(0, close + 1);
    // A bracketed host with nothing after it has no port: "[::1]" yields host "[::1]".
    if (close + 1 == text.size()) return HostPort{host, std::nullopt};
    if (text[close + 1] != ':') return std::unexpected(std::string("unexpected trailing text after IPv6 literal"));
    // All text after "]:" is the port; "[::1]:" passes empty text and so yields no port.
    auto port = parse_port(text.substr(close + 2));
    if (!port) return std::unexpected(std::move(port.error()));
    return HostPort{host, *port};
  }

  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return HostPort{text, std::nullopt};
  // Several colons: a bare IPv6 literal, which cannot carry a port.
  if (text.substr(0, colon).find(':') != std::string_view::npos) return HostPort{text, std::nullopt};
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::unexpected(std::move(port.error()));
  // A single colon: "host:8080" gives host "host" and port 8080, and "host:" gives no port.
  return HostPort{text.substr(0, colon), *port};
}

}  // namespace corvane
