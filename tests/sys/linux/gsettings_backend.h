// Test support: a private GSettings store of either backend the tests use.
//
// - keyfile: GLib's file backend in a temporary configuration directory.
// - dconf: the backend of GNOME sessions. A private session bus (dbus-daemon with its own
//   address) activates dconf-service on the first write; service, readers and writers all
//   see a temporary XDG_CONFIG_HOME and XDG_RUNTIME_DIR, so the user's own profile is never
//   touched. The bus and the service end with the object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sys/linux/bus_config.h"
#include "sys/linux/subprocess.h"

namespace corvane::testing {

enum class GSettingsBackendKind { Keyfile, Dconf };

inline const char* name(GSettingsBackendKind k) { return k == GSettingsBackendKind::Keyfile ? "keyfile" : "dconf"; }

class GSettingsStore {
 public:
  explicit GSettingsStore(GSettingsBackendKind kind) : kind_(kind) {
    std::filesystem::create_directories(config());
    std::filesystem::create_directories(data_home());
    std::filesystem::create_directories(runtime());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    env_ = Environment::inherited();
    env_.set("GSETTINGS_BACKEND", name(kind))
        .set("XDG_CONFIG_HOME", config().string())
        .set("XDG_DATA_HOME", data_home().string())
        .set("XDG_RUNTIME_DIR", runtime().string())
        .unset("GSETTINGS_SCHEMA_DIR")
        .unset("DCONF_PROFILE");
    if (kind == GSettingsBackendKind::Dconf) start_bus();
  }
  GSettingsStore(const GSettingsStore&) = delete;
  GSettingsStore& operator=(const GSettingsStore&) = delete;
  ~GSettingsStore() {
    if (daemon_) daemon_->stop();  // dconf-service leaves with its bus
  }

  GSettingsBackendKind kind() const { return kind_; }
  std::filesystem::path root() const { return std::filesystem::path(dir_.path()); }
  std::filesystem::path config() const { return root() / "config"; }
  std::filesystem::path data_home() const { return root() / "data-home"; }
  std::filesystem::path runtime() const { return root() / "runtime"; }

  // The environment a process needs to see this store (and nothing of the user's).
  const Environment& env() const { return env_; }
  Environment& env() { return env_; }

 private:
  void start_bus() {
    const std::filesystem::path services = root() / "services";
    // Only dconf can be activated on this bus.
    write_file(services / "ca.desrt.dconf.service",
               read_file("/usr/share/dbus-1/services/ca.desrt.dconf.service"));
    const std::filesystem::path conf = root() / "bus.conf";
    write_file(conf, bus_config(root() / "bus", services));
    // Activated services inherit the daemon's environment: the temporary directories.
    Environment daemon_env = env_;
    daemon_env.unset("DBUS_SESSION_BUS_ADDRESS");
    daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + conf.string(), "--nofork",
                                             "--print-address=1"},
                    daemon_env, true);
    env_.set("DBUS_SESSION_BUS_ADDRESS", daemon_->line());
  }

  GSettingsBackendKind kind_;
  TempDir dir_;
  Environment env_;
  std::optional<BackgroundProcess> daemon_;
};

}  // namespace corvane::testing
