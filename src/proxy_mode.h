// The mode a configuration is in: no proxy, fixed proxies per kind of URL, a PAC file,
// an inline PAC script, or automatic discovery; and the per-kind lookups that routing does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bypass/bypass_rules.h"
#include "proxy_kind.h"
#include "proxy_setting.h"
#include "rejected_value.h"
#include "util/url.h"

namespace corvane {

// At most one setting per kind. The map's order is the order of the kinds (Http, Https,
// Ftp, Socks, All), which is the order every walk and every rendering uses.
using PerScheme = std::map<ProxyKind, ProxySetting>;

// For the kinds in order, a copy of the rejected value of each `Unusable` setting.
std::vector<RejectedValue> unusable_rejections(const PerScheme& per_scheme);

struct ProxyMode {
  struct Direct {
    friend bool operator==(const Direct&, const Direct&) = default;
  };
  struct Manual {
    PerScheme per_scheme;
    BypassRules bypass;
    std::vector<RejectedValue> rejected;
    friend bool operator==(const Manual&, const Manual&) = default;
  };
  struct Pac {
    Url url;  // compared by its serialisation
    std::vector<RejectedValue> rejected;
    friend bool operator==(const Pac&, const Pac&) = default;
  };
  struct PacInline {
    std::string script;
    std::vector<RejectedValue> rejected;
    friend bool operator==(const PacInline&, const PacInline&) = default;
  };
  struct WpadAutoDetect {
    friend bool operator==(const WpadAutoDetect&, const WpadAutoDetect&) = default;
  };

  std::variant<Direct, Manual, Pac, PacInline, WpadAutoDetect> value;

  static ProxyMode direct() { return ProxyMode{Direct{}}; }
  static ProxyMode wpad_auto_detect() { return ProxyMode{WpadAutoDetect{}}; }
  static ProxyMode pac(Url url, std::vector<RejectedValue> rejected = {}) {
    return ProxyMode{Pac{std::move(url), std::move(rejected)}};
  }
  static ProxyMode pac_inline(std::string script, std::vector<RejectedValue> rejected = {}) {
    return ProxyMode{PacInline{std::move(script), std::move(rejected)}};
  }

  // A Manual mode whose `rejected` list is the rejected values of its Unusable settings.
  static ProxyMode manual(PerScheme per_scheme, BypassRules bypass);

  // Replaces the mode's rejected values. Direct and WpadAutoDetect drop them. In a
  // Manual mode each value naming a kind without a setting first gives that kind an
  // Unusable setting; a kind that has any setting keeps it.
  static ProxyMode with_rejected(ProxyMode mode, std::vector<RejectedValue> rejected);

  // The setting that applies to URLs of `kind`: the kind's own Use or Disabled, else the
  // All setting's Use or Disabled, else the first Unusable of the two, else none (null).
  // Only a Manual mode has settings. The pointer refers into `mode`.
  static const ProxySetting* setting_for(const ProxyMode& mode, ProxyKind kind);

  // The setting for ws and wss URLs: the first Use among Socks, Https and Http, else the
  // All setting when it is Use or Disabled, else the first Unusable among Socks, Https,
  // Http and All, else none (null). The pointer refers into `mode`.
  static const ProxySetting* websocket_setting(const ProxyMode& mode);

  bool is_direct() const { return std::holds_alternative<Direct>(value); }
  const Manual* as_manual() const { return std::get_if<Manual>(&value); }

  friend bool operator==(const ProxyMode&, const ProxyMode&) = default;
};

// 64-bit FNV-1a over the bytes of `data`.
std::uint64_t fnv1a_64(std::string_view data);

// Direct, WpadAutoDetect, Manual { per_scheme: {Http: ...}, bypass: ..., rejected: [...] },
// Pac { url: <masked URL>, rejected: [...] }, PacInline { len: N, fnv1a: <16 hex>, rejected: [...] }.
// A PAC script is never shown, and a password in a PAC URL is masked.
std::string debug_string(const ProxyMode& m);

}  // namespace corvane
