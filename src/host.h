// The host of a proxy endpoint or a bypass pattern.
#pragma once

#include <string>
#include <variant>

#include "util/ip.h"

namespace corvane {

struct Host {
  // A domain is lower-case ASCII, as the URL host parser gives it.
  std::variant<std::string, Ipv4Addr, Ipv6Addr> value;

  bool is_domain() const { return std::holds_alternative<std::string>(value); }

  friend bool operator==(const Host&, const Host&) = default;
};

// The domain, the dotted IPv4 address, or the compressed IPv6 address in brackets.
std::string to_string(const Host& h);
// Domain("x"), Ipv4(1.2.3.4), Ipv6(::1).
std::string debug_string(const Host& h);

}  // namespace corvane
