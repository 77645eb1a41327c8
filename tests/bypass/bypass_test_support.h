// Builders and printers shared by the bypass tests.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bypass/bypass_rules.h"
#include "util/ip.h"

namespace corvane {

inline void PrintTo(const BypassPattern& p, std::ostream* os) { *os << debug_string(p); }
inline void PrintTo(const BypassRules& r, std::ostream* os) { *os << debug_string(r); }

namespace test {

inline IpAddr ip(std::string_view text) {
  auto a = parse_ip(text);
  if (!a) throw std::invalid_argument(std::string(text));
  return *a;
}

inline Host ip_host(std::string_view text) {
  return std::visit([](const auto& v) { return Host{v}; }, ip(text));
}

inline BypassPattern all() { return BypassPattern{BypassPattern::All{}}; }
inline BypassPattern local() { return BypassPattern{BypassPattern::Local{}}; }
inline BypassPattern subtract() { return BypassPattern{BypassPattern::SubtractImplicit{}}; }

inline BypassPattern cidr(std::string_view text) {
  auto n = IpNetwork::parse(text);
  if (!n) throw std::invalid_argument(std::string(text));
  return BypassPattern{BypassPattern::Cidr{*n}};
}
inline BypassPattern exact(std::string_view address, std::optional<Port> port = std::nullopt) {
  return BypassPattern{BypassPattern::Exact{ip_host(address), port}};
}
inline BypassPattern domain(std::string suffix, bool match_self, std::optional<Port> port = std::nullopt) {
  return BypassPattern{BypassPattern::Domain{std::move(suffix), match_self, port}};
}
inline BypassPattern wildcard(std::string pattern, std::optional<Port> port = std::nullopt) {
  return BypassPattern{BypassPattern::Wildcard{std::move(pattern), port}};
}

}  // namespace test
}  // namespace corvane
