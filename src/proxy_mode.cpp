/*
 * Builds ProxyMode values, answers which per-kind setting applies to a URL, and renders modes for
 * debugging. manual and with_rejected keep a Manual mode's rejected list consistent with its
 * Unusable settings. setting_for and websocket_setting walk the PerScheme map, prefer Use or
 * Disabled over Unusable, and fall back to the All entry. debug_string renders each variant
 * alternative, masking PAC URLs and showing a PAC script only as its length and hash.
 */
#include "proxy_mode.h"

#include <array>
#include <format>

#include "util/debug.h"
#include "util/redact_url.h"

namespace corvane {

namespace {

// Use and Disabled both count as a decision; only Unusable is passed over in favour of a fallback.
bool is_use_or_disabled(const ProxySetting& s) { return !s.rejected(); }

const ProxySetting* find(const PerScheme& per_scheme, ProxyKind kind) {
  auto it = per_scheme.find(kind);
  // Null means the kind has no entry, which callers keep apart from an Unusable entry.
  return it == per_scheme.end() ? nullptr : &it->second;
}

std::string render_rejected(const std::vector<RejectedValue>& rejected) {
  return debug::list(rejected, [](const RejectedValue& r) { return debug_string(r); });
}

std::string render_per_scheme(const PerScheme& per_scheme) {
  std::string out = "{";
  bool first = true;
  for (const auto& [kind, setting] : per_scheme) {
    if (!first) out += ", ";
    first = false;
    out += debug_name(kind);
    out += ": ";
    out += debug_string(setting);
  }
  out += '}';
  return out;
}

}  // namespace

std::vector<RejectedValue> unusable_rejections(const PerScheme& per_scheme) {
  std::vector<RejectedValue> out;
  for (const auto& [kind, setting] : per_scheme) {
    // Map order makes the rejections come out as Http, Https, Ftp, Socks, All.
    if (const RejectedValue* r = setting.rejected()) out.push_back(*r);
  }
  return out;
}

ProxyMode ProxyMode::manual(PerScheme per_scheme, BypassRules bypass) {
  // Collected before per_scheme is moved into the Manual value below.
  std::vector<RejectedValue> rejected = unusable_rejections(per_scheme);
  return ProxyMode{Manual{std::move(per_scheme), std::move(bypass), std::move(rejected)}};
}

ProxyMode ProxyMode::with_rejected(ProxyMode mode, std::vector<RejectedValue> rejected) {
  std::visit(
      [&rejected](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Manual>) {
          for (const RejectedValue& r : rejected) {
            // try_emplace leaves an existing setting alone, so a rejected Http value does not
            // replace an Http Use. A value with no scheme adds no setting.
            if (r.scheme) m.per_scheme.try_emplace(*r.scheme, ProxySetting::unusable(r));
          }
          // The list is replaced, not appended to: rejects that manual() derived are dropped
          // unless they are also in `rejected`.
          m.rejected = std::move(rejected);
        } else if constexpr (std::is_same_v<M, Pac> || std::is_same_v<M, PacInline>) {
          // Direct and WpadAutoDetect match neither branch, so the values are discarded for them.
          m.rejected = std::move(rejected);
        }
      },
      mode.value);
  return mode;
}

const ProxySetting* ProxyMode::setting_for(const ProxyMode& mode, ProxyKind kind) {
  const Manual* m = mode.as_manual();
  if (!m) return nullptr;
  const ProxySetting* own = find(m->per_scheme, kind);
  // For example, with Https Unusable and All Use, a lookup for Https returns All's Use.
  if (own && is_use_or_disabled(*own)) return own;
  const ProxySetting* all = find(m->per_scheme, ProxyKind::All);
  if (all && is_use_or_disabled(*all)) return all;
  // Only Unusable settings (or nothing) are left: the kind's own comes first.
  return own ? own : all;
}

const ProxySetting* ProxyMode::websocket_setting(const ProxyMode& mode) {
  const Manual* m = mode.as_manual();
  if (!m) return nullptr;
  // Socks is tried first, then Https, then Http.
  static constexpr std::array<ProxyKind, 3> kOrder = {ProxyKind::Socks, ProxyKind::Https, ProxyKind::Http};
  for (ProxyKind k : kOrder) {
    const ProxySetting* s = find(m->per_scheme, k);
    // Only Use stops the first pass: with Socks Disabled and Https Use, Https's setting is
    // returned.
    if (s && s->endpoint()) return s;
  }
  const ProxySetting* all = find(m->per_scheme, ProxyKind::All);
  // Unlike the first pass, All also counts when it is Disabled.
  if (all && is_use_or_disabled(*all)) return all;
  for (ProxyKind k : kOrder) {
    const ProxySetting* s = find(m->per_scheme, k);
    // Only Unusable entries match here, so with only Http Disabled the result is `all`, which is
    // null.
    if (s && s->rejected()) return s;
  }
  return all;  // Unusable or absent by now
}

std::uint64_t fnv1a_64(std::string_view data) {
  // The 64-bit FNV offset basis; the multiplier below is the 64-bit FNV prime.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : data) {
    // The cast makes bytes of 0x80 and above enter as 128–255 rather than as sign-extended values.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string debug_string(const ProxyMode& mode) {
  return std::visit(
      [](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ProxyMode::Direct>) {
          return "Direct";
        } else if constexpr (std::is_same_v<M, ProxyMode::WpadAutoDetect>) {
          return "WpadAutoDetect";
        } else if constexpr (std::is_same_v<M, ProxyMode::Manual>) {
          return debug::record("Manual", {{"per_scheme", render_per_scheme(m.per_scheme)},
                                          {"bypass", debug_string(m.bypass)},
                                          {"rejected", render_rejected(m.rejected)}});
        } else if constexpr (std::is_same_v<M, ProxyMode::Pac>) {
          return debug::record("Pac", {{"url", redact_url(m.url)},
                                       {"rejected", render_rejected(m.rejected)}});
        } else {
          // Adding a variant alternative makes this fail to compile until the new alternative gets
          // a branch.
          static_assert(std::is_same_v<M, ProxyMode::PacInline>);
          // The script appears only as its length and a 16-hex-digit hash, so two renderings can
          // be compared without showing the script.
          return debug::record("PacInline", {{"len", std::to_string(m.script.size())},
                                             {"fnv1a", std::format("{:016x}", fnv1a_64(m.script))},
                                             {"rejected", render_rejected(m.rejected)}});
        }
      },
      mode.value);
}

}  // namespace corvane
