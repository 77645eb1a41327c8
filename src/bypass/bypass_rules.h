// A bypass list: the destinations that go direct instead of through the proxy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host.h"
#include "rejected_value.h"
#include "util/host_port.h"
#include "util/ip.h"

namespace corvane {

class Url;

// Which store a list comes from; selects trimming, the starting flags and a few entry rules.
enum class BypassDialect : std::uint8_t { Env, GSettings, Kioslaverc };

// The built-in set of local destinations.
enum class ImplicitBypass : std::uint8_t { Broad, Empty };

std::string_view to_string(ImplicitBypass i);  // "Broad", "Empty"

struct BypassPattern {
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  struct Cidr {
    IpNetwork network;
    friend bool operator==(const Cidr&, const Cidr&) = default;
  };
  struct Exact {
    Host host;  // an address
    std::optional<Port> port;
    friend bool operator==(const Exact&, const Exact&) = default;
  };
  struct Domain {
    std::string suffix;  // begins with '.'
    bool match_self = false;
    std::optional<Port> port;
    friend bool operator==(const Domain&, const Domain&) = default;
  };
  struct Wildcard {
    std::string pattern;  // holds at least one '*'
    std::optional<Port> port;
    friend bool operator==(const Wildcard&, const Wildcard&) = default;
  };
  struct Local {
    friend bool operator==(const Local&, const Local&) = default;
  };
  struct SubtractImplicit {
    friend bool operator==(const SubtractImplicit&, const SubtractImplicit&) = default;
  };

  std::variant<All, Cidr, Exact, Domain, Wildcard, Local, SubtractImplicit> value;

  friend bool operator==(const BypassPattern&, const BypassPattern&) = default;
};

// "*", "<local>", "<-loopback>", "10.0.0.0/8", "[::1]:8080", "corp.lan", ".corp.lan:8080", "a*b".
std::string to_string(const BypassPattern& p);
std::string debug_string(const BypassPattern& p);

struct BypassRules {
  std::vector<BypassPattern> patterns;
  bool exclude_simple_hostnames = false;
  bool reversed_exceptions = false;
  std::vector<RejectedValue> rejected;
  bool require_explicit_port = false;
  ImplicitBypass implicit = ImplicitBypass::Broad;
  bool ipv4_mapped_as_ipv4 = true;
  bool strip_trailing_dot = true;

  // The empty rules a dialect starts with.
  static BypassRules for_dialect(BypassDialect d);

  // Parses one entry and appends its pattern, or a rejected value when it is refused.
  void add_entry(std::string_view entry, BypassDialect d);
  // Removes repeated patterns; the first of two equal ones stays. A SubtractImplicit
  // always stays and starts a fresh comparison.
  void dedupe();

  // Whether a request to the URL goes direct. A URL without a usable host gives false.
  bool matches_url(const Url& url) const;
  // Whether a request to `host` (and `port`, when known) goes direct.
  bool matches(const Host& host, std::optional<Port> port) const;

  friend bool operator==(const BypassRules&, const BypassRules&) = default;
};

std::string debug_string(const BypassRules& r);

}  // namespace corvane
