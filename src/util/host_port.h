// Port numbers and the host:port split shared by the address and bypass parsers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using Port = std::uint16_t;

// Empty text is "no port". A failure is a reason text that never quotes the input.
std::expected<std::optional<Port>, std::string> parse_port(std::string_view text);

struct HostPort {
  std::string_view host;  // a view into the argument; an IPv6 literal keeps its brackets
  std::optional<Port> port;
};

std::expected<HostPort, std::string> split_host_port(std::string_view text);

}  // namespace corvane
