// The one reading of the system proxy configuration on Linux: from the sandbox and the
// desktop, either the desktop stores (GSettings and kioslaverc, the desktop's own store
// first) or the desktop portal.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "error.h"
#include "proxy_config.h"
#include "source.h"
#include "sys/linux/sandbox.h"
#include "system_env.h"

namespace corvane {

// Detects the sandbox and the desktop from `env` and reads accordingly. Unsupported when
// no desktop store exists; Sandboxed when the portal road fails; the stores' own errors
// and the address parser's otherwise.
std::expected<ProxyConfig, Error> read_linux(const SystemEnv& env);

// read_linux for a sandbox and desktop already detected.
std::expected<ProxyConfig, Error> read_linux_as(const Sandbox& sandbox, Desktop desktop, const SystemEnv& env);

struct DesktopStores {
  StoreResult gsettings;
  StoreResult kioslaverc;
};

// Reads the leading store (kioslaverc on KDE, GSettings elsewhere), then the other one.
// An error of the leading store ends the reading. An error of the second store is the
// result when the leading store gave no mode; otherwise that store counts as Missing and
// its Source is appended to `failed`. kioslaverc is Missing when not allowed.
std::expected<DesktopStores, Error> read_desktop_stores(Desktop desktop, bool kioslaverc_allowed,
                                                        const SystemEnv& env, std::vector<Source>& failed);

// The same with the two readers given.
using StoreReader = std::function<std::expected<StoreResult, Error>()>;
std::expected<DesktopStores, Error> read_desktop_stores_with(Desktop desktop, bool kioslaverc_allowed,
                                                             const StoreReader& read_gsettings_store,
                                                             const StoreReader& read_kioslaverc_store,
                                                             std::vector<Source>& failed);

// The configuration of the two results, leading store first: none when both are Missing.
std::optional<ProxyConfig> desktop_config(Desktop desktop, const StoreResult& gsettings,
                                          const StoreResult& kioslaverc);

}  // namespace corvane
