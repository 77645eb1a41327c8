// Runs the GSettings change subscription in a process of its own (GLib keeps its settings
// backend per process) and prints what it saw, one line per step. The parent test chooses
// the environment: the dconf or keyfile backend with a temporary XDG_CONFIG_HOME, or a data
// directory without the proxy schema.
//
//   gsettings_watch_helper subscribe     start, change keys from another program, stop
//   gsettings_watch_helper start         start and stop only
//   gsettings_watch_helper forked        read once, then start in a forked child and here
//   gsettings_watch_helper fresh-child   subscribe in a child forked before any reading
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sys/linux/gio_dl.h"
#include "sys/linux/gsettings.h"
#include "sys/linux/gsettings_watch.h"
#include "sys/linux/watch_test_support.h"
#include "util/channel.h"

namespace {

using namespace std::chrono_literals;
using corvane::GioTable;

using corvane::testing_support::kPatience;

// Threads of this process whose name is `name`.
int threads_named(std::string_view name) {
  return static_cast<int>(std::ranges::count(corvane::testing_support::thread_names(), name));
}

// The same once at most `most` are left or the patience ran out. A thread GLib starts from
// the subscription's thread carries that thread's name until it names itself, and a joined
// thread may stay listed in /proc for a moment after the join returned.
int threads_named_at_most(std::string_view name, int most) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int n = threads_named(name);
  while (n > most && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    n = threads_named(name);
  }
  return n;
}

const char* received(corvane::util::Receiver<corvane::util::Signal>& rx) {
  auto r = rx.recv_for(kPatience);
  if (r) return "trigger";
  return r.error() == corvane::util::RecvError::Disconnected ? "closed" : "none";
}

// Once this process sees `value` under `key` (the change of the step has gone through the
// settings backend, and with it its notification), discards what the step left in the
// channel, so that the next step sees only its own trigger.
void drain(corvane::util::Receiver<corvane::util::Signal>& rx, std::string_view key,
           const corvane::GSettingsValue& value) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    std::optional<corvane::GSettingsSnapshot> seen = corvane::read_gsettings_snapshot();
    if (seen) {
      auto it = seen->values.find(std::string(key));
      if (it != seen->values.end() && it->second == value) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::printf("drain: %s never showed the value written\n", std::string(key).c_str());
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  while (rx.try_recv()) {
  }
}

// The same after a step that changes no value: its one notification has been received.
void drain(corvane::util::Receiver<corvane::util::Signal>& rx) {
  while (rx.try_recv()) {
  }
}

bool gsettings_set(const char* schema, const char* key, const char* value) {
  std::string command = std::string("/usr/bin/gsettings set ") + schema + " " + key + " " + value;
  return std::system(command.c_str()) == 0;
}

// Announces a writability change of `key` through the process's default settings backend,
// as a backend does when an administrator locks the key.
bool announce_writable_changed(const char* key) {
  const GioTable* table = GioTable::get();
  void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (table == nullptr || gio == nullptr) return false;
  auto get_default = std::bit_cast<void* (*)()>(dlsym(gio, "g_settings_backend_get_default"));
  auto writable_changed = std::bit_cast<void (*)(void*, const char*)>(dlsym(gio, "g_settings_backend_writable_changed"));
  dlclose(gio);
  if (get_default == nullptr || writable_changed == nullptr) return false;
  void* backend = get_default();
  writable_changed(backend, key);
  table->g_object_unref(backend);
  return true;
}

int run(bool subscribe) {
  auto [tx, rx] = corvane::util::make_channel<corvane::util::Signal>();
  auto started = corvane::start_gsettings_thread(tx);
  if (!started) {
    std::printf("start: error %s\n", started.error().to_string().c_str());
    return 0;
  }
  if (!*started) {
    std::printf("start: unavailable\nthreads: %d\n", threads_named("corvane-gsettin"));
    tx.close();
    std::printf("after close: %s\n", received(rx));
    return 0;
  }
  std::printf("start: running\nthreads: %d\n", threads_named_at_most("corvane-gsettin", 1));
  std::printf("pending: %s\n", rx.try_recv() ? "trigger" : "none");
  if (subscribe) {
    if (!gsettings_set("org.gnome.system.proxy", "mode", "manual")) return 3;
    std::printf("mode: %s\n", received(rx));
    drain(rx, "mode", corvane::GSettingsValue::str("manual"));
    if (!gsettings_set("org.gnome.system.proxy.http", "host", "proxy.example")) return 3;
    std::printf("http.host: %s\n", received(rx));
    drain(rx, "http.host", corvane::GSettingsValue::str("proxy.example"));
    if (!gsettings_set("org.gnome.system.proxy.socks", "port", "1080")) return 3;
    std::printf("socks.port: %s\n", received(rx));
    drain(rx, "socks.port", corvane::GSettingsValue::integer(1080));
    if (!announce_writable_changed("/system/proxy/ignore-hosts")) return 3;
    std::printf("writable: %s\n", received(rx));
    drain(rx);
    // A burst of changes while nobody takes the trigger: the handlers drop what does not
    // fit and never block the subscription's thread.
    for (const char* mode : {"none", "auto", "manual", "none"}) {
      if (!gsettings_set("org.gnome.system.proxy", "mode", mode)) return 3;
    }
    std::printf("burst: %s\n", received(rx));
  }
  (*started)->stop();
  std::printf("threads after stop: %d\n", threads_named_at_most("corvane-gsettin", 0));
  (*started)->stop();
  std::printf("second stop: returned\n");
  // With the subscription gone, the only sender left is this one.
  tx.close();
  while (rx.try_recv()) {
  }
  std::printf("after close: %s\n", received(rx));
  return 0;
}

// Runs `body` in a child forked now, and gives its exit status; the child's lines come out
// before anything this process prints afterwards.
template <class Body>
int in_child(Body body) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return 3;
  if (pid == 0) {
    const int code = body();
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 3;
  return WEXITSTATUS(status);
}

int forked() {
  if (!corvane::read_gsettings_snapshot()) return 3;
  // The child makes no call into GLib, whose own threads are busy with this reading's
  // subscription just now.
  if (const int code = in_child([] { return run(false); }); code != 0) return code;
  return run(false);  // this process still subscribes
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: gsettings_watch_helper subscribe|start|forked|fresh-child\n";
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string_view command = argv[1];
  if (command == "subscribe") return run(true);
  if (command == "start") return run(false);
  if (command == "forked") return forked();
  if (command == "fresh-child") return in_child([] { return run(true); });
  std::fputs(kUsage, stderr);
  return 2;
}
