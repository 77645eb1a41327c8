#include "sys/linux/portal.h"

#include <unistd.h>

#include <atomic>
#include <format>
#include <vector>

#include "proxy_endpoint.h"
#include "proxy_mode.h"
#include "sys/linux/gio_dl.h"
#include "sys/linux/glib_gate.h"
#include "util/sanitize.h"
#include "util/unicode.h"

namespace corvane {

namespace {

// The process whose lookup first asked GLib for the session bus, which starts GLib's D-Bus
// worker thread. A child of fork inherits that thread's state but not the thread: every
// connection it makes or shares would wait on it for good.
std::atomic<pid_t> g_bus_asked_by{0};

// Whether GLib's D-Bus can still work in this process, noting this process as its user.
bool bus_usable_here() {
  const pid_t self = getpid();
  pid_t asked_by = 0;
  return g_bus_asked_by.compare_exchange_strong(asked_by, self, std::memory_order_acq_rel) || asked_by == self;
}

}  // namespace

std::string portal_probe_uri(const PortalProbe& probe) {
  return std::format("{}://{}/", probe.scheme, kPortalProbeHost);
}

std::expected<ProxySetting, Error> portal_answer_setting(std::span<const std::string> answer) {
  std::string_view first;
  for (const std::string& entry : answer) {
    first = unicode::trim_white_space(entry);
    if (!first.empty()) break;  // later entries are never looked at
  }
  if (first.empty() || first == "direct://") return ProxySetting::disabled();

  // The portal writes ftp proxies with an ftp:// scheme, which is no proxy scheme.
  if (first.find("://") == 3 && unicode::ascii_iequals(first.substr(0, 3), "ftp")) first.remove_prefix(6);
  auto endpoint = ProxyEndpoint::parse(first, 80);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  return ProxySetting::use(std::move(*endpoint));
}

std::expected<ProxyConfig, Error> read_portal(const Sandbox& sandbox) {
  const std::string_view name = display_name(sandbox);
  // The whole lookup, the wait for the portal's answers included: a fork started meanwhile
  // waits for it, at most the calls' time-out.
  const InsideGlib inside;
  const GioTable* table = GioTable::get();
  if (table == nullptr)
    return std::unexpected(
        Error::sandboxed(name, "GLib is not loadable", "there is no D-Bus client to reach the portal with"));

  if (!bus_usable_here())
    return std::unexpected(Error::sandboxed(name, "the session bus is not reachable from a child of fork",
                                            "GLib's D-Bus thread stayed with the parent process"));

  GError* error = nullptr;
  GDBusConnection* connection = table->g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr)
    return std::unexpected(Error::sandboxed(name, "the session bus is not reachable",
                                            sanitize_message(gerror_text(*table, error))));
  const GioBus bus(*table, connection);  // released on every way out

  PerScheme per_scheme;
  for (const PortalProbe& probe : kPortalProbes) {
    const std::string uri = portal_probe_uri(probe);
    std::expected<GioVariant, std::string> reply = [&] {
      const GioVariant argument = table->lookup_argument(uri);
      return bus.call_sync(kPortalBusName, kPortalObjectPath, kPortalInterface, kPortalMethod, argument,
                           kPortalReplyType, kPortalTimeoutMs);
    }();
    if (!reply)
      return std::unexpected(Error::sandboxed(name, "the ProxyResolver portal call failed for " + uri,
                                              sanitize_message(reply.error())));

    std::vector<std::string> answer;
    {
      const GioVariant element(*table, table->g_variant_get_child_value(reply->get(), 0));
      gsize length = 0;
      answer = strv_to_list(table->g_variant_get_strv(element.get(), &length),
                            [table](const gchar** array) { table->g_free(static_cast<gpointer>(array)); });
    }
    auto setting = portal_answer_setting(answer);
    if (!setting) return std::unexpected(std::move(setting.error()));
    per_scheme.insert_or_assign(probe.kind, std::move(*setting));
  }

  bool any_proxy = false;
  for (const auto& [kind, setting] : per_scheme) any_proxy = any_proxy || !setting.is_disabled();
  ProxyMode mode = ProxyMode::direct();
  if (any_proxy) {
    BypassRules none;
    none.exclude_simple_hostnames = false;
    none.reversed_exceptions = false;
    none.require_explicit_port = false;
    none.implicit = ImplicitBypass::Empty;
    none.ipv4_mapped_as_ipv4 = false;
    none.strip_trailing_dot = false;
    mode = ProxyMode::manual(std::move(per_scheme), std::move(none));
  }
  std::vector<SourceEntry> entries;
  entries.push_back(SourceEntry{Source::Portal, std::move(mode)});
  return ProxyConfig::from_sources(std::move(entries));
}

}  // namespace corvane
