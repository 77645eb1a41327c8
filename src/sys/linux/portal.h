// The desktop portal's proxy resolver, asked over the session bus which proxy it would
// use for one probe URI per proxy kind. It stands in for the desktop stores inside a
// sandbox that cannot read them itself.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "proxy_config.h"
#include "proxy_kind.h"
#include "proxy_setting.h"
#include "sys/linux/sandbox.h"

namespace corvane {

struct PortalProbe {
  ProxyKind kind;
  std::string_view scheme;
};

// In the order they are asked.
inline constexpr std::array<PortalProbe, 5> kPortalProbes = {{
    {ProxyKind::Http, "http"},
    {ProxyKind::Https, "https"},
    {ProxyKind::Ftp, "ftp"},
    {ProxyKind::Socks, "socks"},
    {ProxyKind::All, "none"},
}};

// One host under the reserved top-level domain "invalid", the same for every probe.
inline constexpr std::string_view kPortalProbeHost = "corvane-probe.invalid";

inline constexpr std::string_view kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view kPortalInterface = "org.freedesktop.portal.ProxyResolver";
inline constexpr std::string_view kPortalMethod = "Lookup";
inline constexpr std::string_view kPortalReplyType = "(as)";
inline constexpr int kPortalTimeoutMs = 5000;

// "{scheme}://{probe host}/".
std::string portal_probe_uri(const PortalProbe& probe);

// The setting that one Lookup answer (a list of proxy URIs) gives its kind: the first
// entry that is not blank decides; "direct://" or no such entry is Disabled; an ftp://
// prefix in any case is dropped; the rest is a proxy address with default port 80. An
// address that does not parse is the parser's error.
std::expected<ProxySetting, Error> portal_answer_setting(std::span<const std::string> answer);

// The portal's configuration: one source, Portal. Without GLib, without a session bus, or
// when a Lookup call fails, the Sandboxed error naming `sandbox`; an unusable answer is
// the address parser's error. The first failure ends the reading.
std::expected<ProxyConfig, Error> read_portal(const Sandbox& sandbox);

}  // namespace corvane
