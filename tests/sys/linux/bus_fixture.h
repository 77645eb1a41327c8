// Test support: a private session bus (dbus-daemon with its own address and a policy that
// lets anything through) and a desktop portal stand-in on it, plus the helper program
// that runs one reading in a fresh process and prints it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "proxy_mode.h"
#include "source.h"
#include "sys/linux/bus_config.h"
#include "sys/linux/subprocess.h"
#include "util/debug.h"

namespace corvane::testing {

class SessionBus {
 public:
  SessionBus() {
    const std::string socket = (std::filesystem::path(dir_.path()) / "bus").string();
    write_file(std::filesystem::path(dir_.path()) / "bus.conf", bus_config(socket));
    daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + (std::filesystem::path(dir_.path()) / "bus.conf").string(),
                                             "--nofork", "--print-address=1"},
                    Environment::inherited(), true);
    address_ = daemon_->line();
  }

  const std::string& address() const { return address_; }
  std::filesystem::path dir() const { return std::filesystem::path(dir_.path()); }

  // Starts the portal stand-in with answers "scheme=uri|uri", "scheme=!error", ...
  void start_portal(std::vector<std::string> answers = {}) {
    std::vector<std::string> argv = {CORVANE_PORTAL_PEER, log_path().string()};
    argv.insert(argv.end(), answers.begin(), answers.end());
    Environment env = Environment::inherited();
    env.set("DBUS_SESSION_BUS_ADDRESS", address_);
    portal_ = std::make_unique<BackgroundProcess>(argv, env, true);
  }

  // The probe URIs the portal was asked for, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    std::string text = read_file(log_path());
    for (std::size_t pos = 0; pos < text.size();) {
      auto nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }

 private:
  std::filesystem::path log_path() const { return std::filesystem::path(dir_.path()) / "asked.log"; }

  TempDir dir_;
  std::optional<BackgroundProcess> daemon_;
  std::unique_ptr<BackgroundProcess> portal_;
  std::string address_;
};

// What the helper prints for a configuration (without its capture time) or an error.
inline std::string config_text(const ProxyMode& effective, const std::vector<SourceEntry>& sources,
                               const std::vector<Source>& fallbacks = {}) {
  return "effective: " + debug_string(effective) +
         "\nsources: " + debug::list(sources, [](const SourceEntry& e) { return debug_string(e); }) +
         "\nfallbacks: " + debug::list(fallbacks, [](Source f) { return std::string(name(f)); }) + "\n";
}

inline std::string error_text(const Error& e) {
  return "error: " + debug_string(e) + "\ntext: " + e.to_string() + "\n";
}

// Runs the helper with `args` and gives its standard output.
inline std::string run_helper(std::vector<std::string> args, const Environment& env) {
  args.insert(args.begin(), CORVANE_GIO_HELPER);
  auto r = run_process(std::move(args), env);
  if (!r.ok()) return "helper failed: " + r.describe();
  return r.out;
}

// The environment that hides GLib from the helper's loader.
inline Environment& hide_glib(Environment& env) {
  return env.set("LD_AUDIT", CORVANE_HIDE_GLIB_AUDIT)
      .set("CORVANE_AUDIT_HIDE", "libglib-2.0.so.0:libgobject-2.0.so.0:libgio-2.0.so.0")
      .set("ASAN_OPTIONS", "verify_asan_link_order=0");
}

}  // namespace corvane::testing
