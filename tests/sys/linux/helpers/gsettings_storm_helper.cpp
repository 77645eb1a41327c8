// GNOME watches and readings while the proxy settings change many times a second, in a
// process of its own (GLib keeps its settings backend per process). The parent test chooses
// the settings backend (dconf on a private session bus, or keyfile) and, for dconf, changes
// the settings from another program; with "--writer" this program changes them itself, from
// a thread of its own, as fast as the backend takes them.
//
//   gsettings_storm_helper [--writer] close ROUNDS
//       start a whole watch, let it run 20 ms, drop it; ROUNDS times. A start or a drop that
//       does not return within the patience ends the program with "round N: ... hung".
//   gsettings_storm_helper [--writer] leak READS
//       with a watch open, READS readings of the GNOME store; then drop the watch and print
//       what is left on the process's global default main context and how many settings
//       objects outlived the readings and the watch.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "sys/linux/gio_dl.h"
#include "sys/linux/gsettings.h"
#include "sys/linux/watch_test_support.h"
#include "sys/linux/watcher.h"

namespace {

using namespace std::chrono_literals;
using corvane::GioTable;
using corvane::testing_support::kPatience;

template <class F>
F gio_function(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  auto f = std::bit_cast<F>(dlsym(handle, name));
  dlclose(handle);
  return f;
}

// Settings objects alive in this process: the settings class's constructed and finalize
// steps are wrapped, before any object exists, to count them.
std::atomic<int> g_live_settings{0};
void (*g_settings_constructed)(GObject*) = nullptr;
void (*g_settings_finalize)(GObject*) = nullptr;

void counting_constructed(GObject* object) {
  g_live_settings.fetch_add(1);
  if (g_settings_constructed != nullptr) g_settings_constructed(object);
}

void counting_finalize(GObject* object) {
  g_live_settings.fetch_sub(1);
  g_settings_finalize(object);
}

void count_settings_objects() {
  auto get_type = GioTable::get() != nullptr ? gio_function<GType (*)()>("libgio-2.0.so.0", "g_settings_get_type")
                                             : nullptr;
  auto class_ref = gio_function<gpointer (*)(GType)>("libgobject-2.0.so.0", "g_type_class_ref");
  if (get_type == nullptr || class_ref == nullptr) {
    std::fputs("no GLib to count settings objects with\n", stderr);
    std::exit(3);
  }
  auto* klass = static_cast<GObjectClass*>(class_ref(get_type()));  // kept for good
  g_settings_constructed = klass->constructed;
  g_settings_finalize = klass->finalize;
  klass->constructed = &counting_constructed;
  klass->finalize = &counting_finalize;
}

int live_settings_objects() { return g_live_settings.load(); }

// Whether anything waits to be run on the global default main context, which nobody here
// runs (as in a Python program without a GLib main loop).
bool default_context_pending() {
  auto get_default = gio_function<GMainContext* (*)()>("libglib-2.0.so.0", "g_main_context_default");
  auto pending = gio_function<gboolean (*)(GMainContext*)>("libglib-2.0.so.0", "g_main_context_pending");
  return get_default != nullptr && pending != nullptr && pending(get_default()) != FALSE;
}

// Changes http "port" from a thread of this process, as fast as the backend takes it, until
// stopped. Its own settings object lives on a context of its own that it runs itself.
class WriterThread {
 public:
  WriterThread() {
    const GioTable* table = GioTable::get();
    set_int_ = gio_function<decltype(set_int_)>("libgio-2.0.so.0", "g_settings_set_int");
    if (table == nullptr || set_int_ == nullptr) {
      std::fputs("no GLib for the writer thread\n", stderr);
      std::exit(3);
    }
    thread_ = std::thread([this, table] { run(*table); });
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return writes_ > 0; });
  }
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  ~WriterThread() {
    stop_.store(true);
    thread_.join();
  }

 private:
  void run(const GioTable& table) {
    GMainContext* context = table.g_main_context_new();
    table.g_main_context_push_thread_default(context);
    GSettings* http = table.g_settings_new("org.gnome.system.proxy.http");
    for (int i = 0; !stop_.load(); ++i) {
      set_int_(http, "port", 3128 + (i & 1));
      while (table.g_main_context_iteration(context, FALSE)) {
      }
      if (i == 0) {
        std::lock_guard lock(mutex_);
        writes_ = 1;
        started_.notify_all();
      }
      std::this_thread::sleep_for(200us);
    }
    table.g_object_unref(http);
    // What the writer's own object still has queued goes with its context; the object is
    // counted before and after the readings alike.
    while (table.g_main_context_iteration(context, FALSE)) {
    }
    table.g_main_context_pop_thread_default(context);
  }

  gboolean (*set_int_)(GSettings*, const gchar*, gint) = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable started_;
  int writes_ = 0;
  std::thread thread_;
};

// Ends the program when a step does not come back within the patience, instead of letting
// a hung test hold its runner.
class Watchdog {
 public:
  Watchdog() : thread_([this] { run(); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void begin(int round, const char* step) {
    std::lock_guard lock(mutex_);
    round_ = round;
    step_ = step;
    deadline_ = std::chrono::steady_clock::now() + kPatience;
    changed_.notify_all();
  }
  void end() {
    std::lock_guard lock(mutex_);
    step_ = nullptr;
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (step_ == nullptr) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && step_ != nullptr &&
                 std::chrono::steady_clock::now() >= deadline_) {
        std::printf("round %d: %s hung (no return within %lld s)\n", round_, step_,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kPatience).count()));
        std::fflush(stdout);
        std::_Exit(1);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  int round_ = 0;
  const char* step_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

std::unique_ptr<corvane::WatchHandle> start_watch(Watchdog& watchdog, int round) {
  watchdog.begin(round, "the start");
  auto started = corvane::watch_system(corvane::WatchOptions{}, corvane::SystemEnv::capture());
  watchdog.end();
  if (!started) {
    std::printf("round %d: start failed: %s\n", round, started.error().to_string().c_str());
    return nullptr;
  }
  return std::make_unique<corvane::WatchHandle>(std::move(*started));
}

int close_rounds(int rounds) {
  Watchdog watchdog;
  for (int round = 1; round <= rounds; ++round) {
    std::unique_ptr<corvane::WatchHandle> watch = start_watch(watchdog, round);
    if (!watch) return 1;
    std::this_thread::sleep_for(20ms);
    watchdog.begin(round, "close");
    watch.reset();
    watchdog.end();
  }
  std::printf("rounds: %d, every close returned\n", rounds);
  return 0;
}

int leak(int reads) {
  // The first reading makes the settings objects the process keeps for good.
  static_cast<void>(corvane::read_gsettings());
  const int before = live_settings_objects();
  {
    Watchdog watchdog;
    std::unique_ptr<corvane::WatchHandle> watch = start_watch(watchdog, 1);
    if (!watch) return 1;
    int found = 0;
    for (int i = 0; i < reads; ++i) {
      auto r = corvane::read_gsettings();
      if (r && std::holds_alternative<corvane::StoreResult::Found>(r->value)) ++found;
      std::this_thread::sleep_for(2ms);
    }
    std::printf("readings that found the store: %d of %d\n", found, reads);
    watchdog.begin(1, "close");
    watch.reset();
    watchdog.end();
  }
  // The writer still runs: a settings object left behind would still be sent changes.
  std::printf("default context: %s\n", default_context_pending() ? "sources pending" : "nothing pending");
  const int after = live_settings_objects();
  if (after == before) {
    std::printf("live settings objects: as many as before\n");
  } else {
    std::printf("live settings objects: %d before, %d after\n", before, after);
  }
  return 0;
}

int usage() {
  std::fputs("usage: gsettings_storm_helper [--writer] close ROUNDS | leak READS\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  bool writer = false;
  if (i < argc && std::string_view(argv[i]) == "--writer") {
    writer = true;
    ++i;
  }
  if (argc - i != 2) return usage();
  const std::string_view command = argv[i];
  const int count = std::atoi(argv[i + 1]);
  if (count <= 0) return usage();
  count_settings_objects();
  std::optional<WriterThread> writer_thread;
  if (writer) writer_thread.emplace();
  int status = 2;
  if (command == "close") {
    status = close_rounds(count);
  } else if (command == "leak") {
    status = leak(count);
  } else {
    return usage();
  }
  return status;
}
