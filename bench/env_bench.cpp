// Reading the proxy variables from an environment of typical size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "proxy_config.h"
#include "proxy_env.h"
#include "system_env.h"

namespace corvane {
namespace {

// About forty variables, as a desktop session's shell has them, with the usual proxy set.
std::vector<EnvVar> typical_environment() {
  std::vector<EnvVar> env = {
      {"SHELL", "/bin/bash"},
      {"SESSION_MANAGER", "local/host:@/tmp/.ICE-unix/1234,unix/host:/tmp/.ICE-unix/1234"},
      {"WINDOWID", "48234503"},
      {"QT_ACCESSIBILITY", "1"},
      {"COLORTERM", "truecolor"},
      {"XDG_CONFIG_DIRS", "/etc/xdg/xdg-ubuntu:/etc/xdg"},
      {"XDG_MENU_PREFIX", "gnome-"},
      {"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated"},
      {"LANGUAGE", "en_GB:en"},
      {"SSH_AUTH_SOCK", "/run/user/1000/keyring/ssh"},
      {"XMODIFIERS", "@im=ibus"},
      {"DESKTOP_SESSION", "ubuntu"},
      {"GTK_MODULES", "gail:atk-bridge"},
      {"PWD", "/home/user/src/project"},
      {"LOGNAME", "user"},
      {"XDG_SESSION_DESKTOP", "ubuntu"},
      {"XDG_SESSION_TYPE", "wayland"},
      {"GPG_AGENT_INFO", "/run/user/1000/gnupg/S.gpg-agent:0:1"},
      {"HOME", "/home/user"},
      {"USERNAME", "user"},
      {"LANG", "en_GB.UTF-8"},
      {"LS_COLORS", "rs=0:di=01;34:ln=01;36:mh=00:pi=40;33:so=01;35:do=01;35:bd=40;33;01:cd=40;33;01"},
      {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"VTE_VERSION", "7006"},
      {"GNOME_TERMINAL_SCREEN", "/org/gnome/Terminal/screen/5a8c"},
      {"TERM", "xterm-256color"},
      {"USER", "user"},
      {"DISPLAY", ":0"},
      {"SHLVL", "1"},
      {"XDG_RUNTIME_DIR", "/run/user/1000"},
      {"XDG_DATA_DIRS", "/usr/share/ubuntu:/usr/local/share/:/usr/share/:/var/lib/snapd/desktop"},
      {"PATH", "/home/user/.local/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
      {"EDITOR", "vim"},
      {"_", "/usr/bin/python3"},
      {"http_proxy", "http://proxy.corp.example:3128"},
      {"https_proxy", "http://proxy.corp.example:3128"},
      {"HTTP_PROXY", "http://proxy.corp.example:3128"},
      {"no_proxy", "localhost,127.0.0.1,::1,.corp.example,10.0.0.0/8,192.168.0.0/16"},
  };
  return env;
}

void BM_ReadProxyEnvTypical(benchmark::State& state) {
  const std::vector<EnvVar> env = typical_environment();
  for (auto _ : state) {
    auto config = read_proxy_env(env);
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_ReadProxyEnvTypical);

// The same environment without any proxy variable: the cost of looking and finding nothing.
void BM_ReadProxyEnvNoProxyVariables(benchmark::State& state) {
  std::vector<EnvVar> env = typical_environment();
  std::erase_if(env, [](const EnvVar& v) { return v.first.ends_with("_proxy") || v.first.ends_with("_PROXY"); });
  for (auto _ : state) {
    auto config = read_proxy_env(env);
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_ReadProxyEnvNoProxyVariables);

// What read() does without an env argument: convert the process environment, read it,
// and lay the layer over a reading.
void BM_ProcessEnvReadAndLayer(benchmark::State& state) {
  const ProxyConfig system = ProxyConfig::from_sources({{Source::GSettings, ProxyMode::wpad_auto_detect()}});
  for (auto _ : state) {
    auto env = read_proxy_env(process_env_pairs());
    if (env) {
      auto layered = ProxyConfig::layer_env(system, *env, Precedence::BeforeSystem);
      benchmark::DoNotOptimize(layered);
    }
  }
}
BENCHMARK(BM_ProcessEnvReadAndLayer);

void BM_SystemEnvCapture(benchmark::State& state) {
  for (auto _ : state) {
    auto env = SystemEnv::capture();
    benchmark::DoNotOptimize(env);
  }
}
BENCHMARK(BM_SystemEnvCapture);

}  // namespace
}  // namespace corvane
