/*
 * Chooses between the desktop stores and the portal from the detected sandbox and desktop, then
 * merges the stores into one ProxyConfig. read_linux_as picks the road. read_desktop_stores_with
 * reads the leading store first and tolerates a failure of the second store only when the leading
 * one found a mode. desktop_config passes the found modes, leading store first, to
 * ProxyConfig::from_sources. The second store's Source, when its reading failed, becomes the
 * result's fallbacks.
 */
#include "sys/linux/read_linux.h"

#include "sys/linux/gsettings.h"
#include "sys/linux/kioslaverc.h"
#include "sys/linux/portal.h"

namespace corvane {
namespace {

bool is_found(const StoreResult& r) { return std::holds_alternative<StoreResult::Found>(r.value); }

void add_entry(std::vector<SourceEntry>& entries, const StoreResult& r) {
  if (const auto* f = std::get_if<StoreResult::Found>(&r.value)) entries.push_back(SourceEntry{f->source, f->mode});
}

}  // namespace

std::expected<DesktopStores, Error> read_desktop_stores_with(Desktop desktop, bool kioslaverc_allowed,
                                                             const StoreReader& read_gsettings_store,
                                                             const StoreReader& read_kioslaverc_store,
                                                             std::vector<Source>& failed) {
  const bool kde = desktop == Desktop::Kde;
  // When not allowed, the store reads as Missing, so kioslaverc is never opened under a Flatpak
  // with dconf access.
  auto read_k = [&]() -> std::expected<StoreResult, Error> {
    if (!kioslaverc_allowed) return StoreResult::missing();
    return read_kioslaverc_store();
  };

  auto leading = kde ? read_k() : read_gsettings_store();
  if (!leading) return std::unexpected(std::move(leading.error()));
  auto second = kde ? read_gsettings_store() : read_k();
  if (!second) {
    // If the leading store found nothing, the second is the only source left, so its error becomes
    // the result. For example, on GNOME a Missing GSettings together with a kioslaverc error fails
    // the whole reading.
    if (!is_found(*leading)) return std::unexpected(std::move(second.error()));
    second = StoreResult::missing();
    failed.push_back(kde ? Source::GSettings : Source::Kioslaverc);
  }
  // DesktopStores is always {gsettings, kioslaverc}, so on KDE the leading and second results swap
  // places here.
  if (kde) return DesktopStores{std::move(*second), std::move(*leading)};
  return DesktopStores{std::move(*leading), std::move(*second)};
}

std::expected<DesktopStores, Error> read_desktop_stores(Desktop desktop, bool kioslaverc_allowed,
                                                        const SystemEnv& env, std::vector<Source>& failed) {
  return read_desktop_stores_with(
      desktop, kioslaverc_allowed, [] { return read_gsettings(); }, [&env] { return read_kioslaverc(env); },
      failed);
}

std::optional<ProxyConfig> desktop_config(Desktop desktop, const StoreResult& gsettings,
                                          const StoreResult& kioslaverc) {
  auto missing = [](const StoreResult& r) { return std::holds_alternative<StoreResult::Missing>(r.value); };
  // Any result other than Missing still builds a configuration, even when no entry gets added.
  if (missing(gsettings) && missing(kioslaverc)) return std::nullopt;
  std::vector<SourceEntry> entries;
  if (desktop == Desktop::Kde) {
    add_entry(entries, kioslaverc);
    add_entry(entries, gsettings);
  } else {
    add_entry(entries, gsettings);
    add_entry(entries, kioslaverc);
  }
  return ProxyConfig::from_sources(std::move(entries));
}

std::expected<ProxyConfig, Error> read_linux_as(const Sandbox& sandbox, Desktop desktop, const SystemEnv& env) {
  bool kioslaverc_allowed = false;
  // Unsandboxed reads both stores; a Flatpak with dconf talk on a non-KDE desktop reads only
  // GSettings; every other case goes to the portal.
  if (std::holds_alternative<Sandbox::Unsandboxed>(sandbox.value)) {
    kioslaverc_allowed = true;
  } else if (const auto* flatpak = std::get_if<Sandbox::Flatpak>(&sandbox.value);
             flatpak && flatpak->dconf_talk && desktop != Desktop::Kde) {
    kioslaverc_allowed = false;  // GSettings through dconf is the only store
  } else {
    return read_portal(sandbox);
  }

  std::vector<Source> failed;
  auto stores = read_desktop_stores(desktop, kioslaverc_allowed, env, failed);
  if (!stores) return std::unexpected(std::move(stores.error()));
  std::optional<ProxyConfig> config = desktop_config(desktop, stores->gsettings, stores->kioslaverc);
  // Both stores Missing means no desktop store exists here.
  if (!config) return std::unexpected(Error(errors::Unsupported{}));
  config->fallbacks = std::move(failed);
  return std::move(*config);
}

std::expected<ProxyConfig, Error> read_linux(const SystemEnv& env) {
  const Sandbox sandbox = detect_sandbox(env);
  const Desktop desktop = detect_desktop(env);
  return read_linux_as(sandbox, desktop, env);
}

}  // namespace corvane
