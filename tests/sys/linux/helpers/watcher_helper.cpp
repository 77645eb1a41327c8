// Starts a whole watch in a process of its own (GLib keeps its settings backend per
// process) and prints what it saw, one line per step. The parent test chooses the
// environment: the desktop, GSETTINGS_BACKEND=keyfile with a temporary XDG_CONFIG_HOME, or
// GLib hidden from the loader.
//
//   watcher_helper [--fail N] [--poll MS] start [gsettings|kioslaverc]
//       watch_system with the process environment; then optionally change the GNOME proxy
//       settings (with the gsettings tool) or write $XDG_CONFIG_HOME/kioslaverc and wait for
//       the publication; then drop the watch.
//   watcher_helper as SANDBOX DESKTOP
//       create and spawn a backend for the given sandbox (unsandboxed, snap, flatpak,
//       flatpak-dconf) and desktop (gnome, kde), print its health and threads, drop it.
//
// --fail N makes the Nth thread that this program's main thread creates after the warm-up
// fail to start (as when the system is out of threads), so each of the watch's threads can
// be refused in turn.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/linux/gio_dl.h"
#include "sys/linux/read_linux.h"
#include "sys/linux/watch_test_support.h"
#include "sys/linux/watcher.h"

namespace {

std::atomic<int> g_fail_at{0};      // 0: never
std::atomic<int> g_created{0};      // threads the main thread asked for since arming
std::atomic<bool> g_armed{false};

}  // namespace

// Every thread of the program is created through here: the interposed definition counts
// the main thread's requests and refuses the chosen one with EAGAIN.
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Real real = std::bit_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  if (g_armed.load() && ::syscall(SYS_gettid) == ::getpid()) {
    if (++g_created == g_fail_at.load()) return EAGAIN;
  }
  return real(thread, attr, start, arg);
}

namespace {

using namespace std::chrono_literals;
using corvane::Desktop;
using corvane::Sandbox;
using corvane::SystemEnv;
using corvane::Waker;
using corvane::WatchOptions;
using corvane::WatchPoll;

using corvane::testing_support::kPatience;
using corvane::testing_support::Task;
using corvane::testing_support::tasks;
using corvane::testing_support::thread_names;

std::vector<Task> g_baseline;

// A thread names itself as it begins; until then it carries the main thread's name. Waits
// until every thread that was not there at the baseline has done so.
void wait_for_names() {
  const std::string self = std::to_string(::getpid());
  std::string main_name;
  for (auto& t : tasks()) {
    if (t.tid == self) main_name = t.name;
  }
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    bool unnamed = false;
    for (auto& t : tasks()) {
      const bool old = std::ranges::any_of(g_baseline, [&](const Task& b) { return b.tid == t.tid; });
      if (!old && t.name == main_name) unnamed = true;
    }
    if (!unnamed) return;
    std::this_thread::sleep_for(10ms);
  }
}

// The names of this process's threads that begin with "corvane-", sorted, comma-separated.
std::string corvane_threads() {
  std::vector<std::string> names;
  for (auto& n : thread_names()) {
    if (n.starts_with("corvane-")) names.push_back(n);
  }
  std::ranges::sort(names);
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out.empty() ? "none" : out;
}

std::string sources_text(const std::vector<corvane::Source>& sources) {
  std::string out;
  for (auto s : sources) out += (out.empty() ? "" : ",") + std::string(corvane::name(s));
  return out.empty() ? "none" : out;
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

// Polls until a configuration whose effective mode mentions `marker` is handed out.
bool wait_for_publication(corvane::WatchHandle& handle, std::string_view marker) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    WatchPoll p = handle.poll(Waker::noop());
    if (auto* c = std::get_if<WatchPoll::Changed>(&p.value)) {
      if (corvane::debug_string(c->config.effective).find(marker) != std::string::npos) return true;
    } else if (std::holds_alternative<WatchPoll::Pending>(p.value)) {
      std::this_thread::sleep_for(10ms);
    } else if (std::holds_alternative<WatchPoll::Ended>(p.value)) {
      return false;
    }
  }
  return false;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The program's GLib main loop, as an application has one. GLib's keyfile settings backend
// (the tests' stand-in for dconf) notices a change of its file through a file monitor that
// reports on the main context current where the backend was made; the warm-up reading makes
// it on the main thread, so the global default context must run for a change to arrive.
void run_main_loop() {
  const corvane::GioTable* table = corvane::GioTable::get();
  if (table == nullptr) return;
  std::thread([table] {
    for (;;) table->g_main_context_iteration(nullptr, 1);
  }).detach();
}

int cmd_start(const WatchOptions& options, std::string_view change) {
  const SystemEnv env = SystemEnv::capture();
  // One reading first, so that GLib's own threads (started by its first use) exist before
  // the watch's threads are counted.
  (void)corvane::read_linux(env);
  run_main_loop();
  g_baseline = tasks();
  const std::size_t tasks_before = g_baseline.size();

  g_armed = true;
  auto started = corvane::watch_system(options, env);
  g_armed = false;
  if (!started) {
    std::cout << "start: " << started.error().code() << ": " << started.error().to_string() << "\n";
  } else {
    WatchPoll first = started->poll(Waker::noop());
    auto* c = std::get_if<WatchPoll::Changed>(&first.value);
    if (c == nullptr) {
      std::cout << "start: no initial marker\n";
      return 1;
    }
    std::cout << "start: ok\nfailed: " << sources_text(c->status.failed_sources) << "\nlive: " << yes_no(c->status.live)
              << "\n";
    wait_for_names();
    std::cout << "threads: " << corvane_threads() << "\n";
    if (change == "gsettings") {
      const bool set = run("/usr/bin/gsettings set org.gnome.system.proxy.http host gnome-changed") &&
                       run("/usr/bin/gsettings set org.gnome.system.proxy mode manual");
      std::cout << "gsettings change: " << (set && wait_for_publication(*started, "gnome-changed") ? "published" : "lost")
                << "\n";
    } else if (change == "kioslaverc") {
      const char* home = std::getenv("XDG_CONFIG_HOME");
      {
        std::ofstream out(std::string(home != nullptr ? home : ".") + "/kioslaverc", std::ios::trunc);
        out << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde-changed:3128\n";
      }
      std::cout << "kioslaverc change: " << (wait_for_publication(*started, "kde-changed") ? "published" : "lost")
                << "\n";
    }
  }
  started = std::unexpected(corvane::Error(corvane::errors::Unsupported{}));  // drops the watch
  // Under emulation a joined thread may still be listed in /proc for a moment.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline &&
         (corvane_threads() != "none" || thread_names().size() != tasks_before)) {
    std::this_thread::sleep_for(10ms);
  }
  const std::size_t tasks_after = thread_names().size();
  std::cout << "after drop: " << corvane_threads() << ", "
            << (tasks_after == tasks_before ? std::string("as many threads as before")
                                            : std::to_string(tasks_before) + " threads before, " +
                                                  std::to_string(tasks_after) + " after")
            << "\n";
  return 0;
}

int cmd_as(std::string_view sandbox_name, std::string_view desktop_name) {
  Sandbox sandbox = Sandbox::unsandboxed();
  if (sandbox_name == "snap") sandbox = Sandbox::snap();
  if (sandbox_name == "flatpak") sandbox = Sandbox::flatpak(false);
  if (sandbox_name == "flatpak-dconf") sandbox = Sandbox::flatpak(true);
  const Desktop desktop = desktop_name == "kde" ? Desktop::Kde : Desktop::Gnome;
  const SystemEnv env = SystemEnv::capture();
  const WatchOptions options;
  (void)corvane::read_linux(env);  // GLib's own threads start before the baseline
  g_baseline = tasks();
  auto watch = corvane::Watch::create_as(options, env, sandbox, desktop);
  if (!watch) {
    std::cout << "create: " << watch.error().to_string() << "\n";
    return 0;
  }
  auto shared = std::make_shared<corvane::WatchShared>(corvane::ProxyConfig::empty());
  if (auto spawned = (*watch)->spawn(options, shared); !spawned) {
    std::cout << "spawn: " << spawned.error().to_string() << "\n";
    return 0;
  }
  const corvane::WatchHealth health = (*watch)->health();
  wait_for_names();
  std::cout << "failed: " << sources_text(health.failed_sources) << ", live: " << yes_no(health.live)
            << ", threads: " << corvane_threads() << "\n";
  watch->reset();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline && corvane_threads() != "none") {
    std::this_thread::sleep_for(10ms);
  }
  std::cout << "after drop: " << corvane_threads() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  WatchOptions options;
  std::size_t i = 0;
  for (; i + 1 < args.size(); i += 2) {
    if (args[i] == "--fail") {
      g_fail_at = std::atoi(std::string(args[i + 1]).c_str());
    } else if (args[i] == "--poll") {
      options.poll_interval = std::chrono::milliseconds(std::atoi(std::string(args[i + 1]).c_str()));
    } else {
      break;
    }
  }
  if (i < args.size() && args[i] == "start") return cmd_start(options, i + 1 < args.size() ? args[i + 1] : "");
  if (i + 2 < args.size() && args[i] == "as") return cmd_as(args[i + 1], args[i + 2]);
  std::cerr << "usage: watcher_helper [--fail N] [--poll MS] start [gsettings|kioslaverc] | as SANDBOX DESKTOP\n";
  return 2;
}
