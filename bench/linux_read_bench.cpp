// Reading the GNOME store through GLib (keyfile settings backend, manual configuration),
// and the whole Linux read path on a GNOME desktop with that store and no kioslaverc.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sys/linux/gsettings.h"
#include "sys/linux/read_linux.h"
#include "system_env.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A configuration directory with a manual proxy configuration in GLib's keyfile format,
// made once per process. GLib reads its backend choice when it first creates a settings
// object, so the environment is set before that.
const fs::path& settings_home() {
  static const fs::path home = [] {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    fs::path dir = pattern;
    fs::create_directories(dir / "config" / "glib-2.0" / "settings");
    fs::create_directories(dir / "xdg");
    std::ofstream(dir / "config" / "glib-2.0" / "settings" / "keyfile")
        << "[system/proxy]\nmode='manual'\nuse-same-proxy=false\n"
           "ignore-hosts=['localhost', '127.0.0.0/8', '::1', '*.corp.example', '10.0.0.0/8']\n"
           "[system/proxy/http]\nhost='proxy.example'\nport=3128\n"
           "[system/proxy/https]\nhost='proxy.example'\nport=3129\n"
           "[system/proxy/socks]\nhost='socks.example'\nport=1080\n";
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    return dir;
  }();
  return home;
}

void BM_ReadGSettingsManual(benchmark::State& state) {
  settings_home();
  auto first = read_gsettings();
  if (!first || !std::holds_alternative<StoreResult::Found>(first->value)) {
    state.SkipWithError("the GNOME store gave no mode (GLib or the schema missing)");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_gsettings());
}
BENCHMARK(BM_ReadGSettingsManual)->Unit(benchmark::kMicrosecond);

void BM_ReadLinuxGnome(benchmark::State& state) {
  const fs::path& home = settings_home();
  const std::string config = "XDG_CONFIG_HOME=" + (home / "config").string();
  const std::string dirs = "XDG_CONFIG_DIRS=" + (home / "xdg").string();
  const std::string user = "HOME=" + home.string();
  const char* block[] = {"XDG_CURRENT_DESKTOP=ubuntu:GNOME", "DESKTOP_SESSION=ubuntu", config.c_str(), dirs.c_str(),
                         user.c_str(), "LANG=C.UTF-8", nullptr};
  const SystemEnv env = SystemEnv::from_block(block);
  auto first = read_linux(env);
  if (!first || first->sources.size() != 1) {
    state.SkipWithError("the read path gave no GSettings source");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_linux(env));
}
BENCHMARK(BM_ReadLinuxGnome)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
