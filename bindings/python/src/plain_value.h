// A configuration as a tree of plain values (null, booleans, integers, texts, lists and
// maps with ordered keys), built before any Python object is made.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "proxy_config.h"

namespace corvane::py {

struct PlainEntry;

struct PlainValue {
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  using List = std::vector<PlainValue>;
  // Keys in insertion order, unique by construction.
  using Map = std::vector<PlainEntry>;

  std::variant<Null, bool, std::int64_t, std::string, List, Map> value;

  friend bool operator==(const PlainValue&, const PlainValue&) = default;
};

struct PlainEntry {
  std::string key;
  PlainValue value;

  friend bool operator==(const PlainEntry&, const PlainEntry&) = default;
};

// {"mode", "sources", "fallbacks", "rejected", "os_readable"}, in this order.
PlainValue snapshot_to_value(const ProxyConfig& config, bool os_readable);

// A map whose first key is "kind": "direct", "manual", "pac", "pac-inline" or "wpad".
PlainValue mode_to_value(const ProxyMode& mode);

// The setting of one kind: {"kind": "disabled"}, {"kind": "unusable", "rejected": ...}, or
// {"kind": "use", "scheme", "host", "port", "username", "password", "password_state"}
// with the password in clear.
PlainValue proxy_entry_to_value(const ProxySetting& setting);

}  // namespace corvane::py
