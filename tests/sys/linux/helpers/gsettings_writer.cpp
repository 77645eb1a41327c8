// Another program that changes the GNOME proxy settings many times a second: the change
// storm of the GSettings tests and benchmarks. It flips org.gnome.system.proxy.http "port"
// between 3128 and 3129, waits for each write to reach the settings backend (with dconf,
// until dconf-service has it), and prints one line "ready" once the first write is through.
// It runs until it is terminated.
//
//   gsettings_writer RATE      RATE changes a second (0: as fast as the backend takes them)
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: gsettings_writer RATE\n", stderr);
    return 2;
  }
  const long rate = std::strtol(argv[1], nullptr, 10);
  // Its own notifications go to a context of its own, run below, so that the writer itself
  // keeps nothing queued.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  const auto period = rate > 0 ? std::chrono::nanoseconds(1'000'000'000 / rate) : std::chrono::nanoseconds(0);
  auto next = std::chrono::steady_clock::now();
  for (unsigned long i = 0;; ++i) {
    if (!g_settings_set_int(http, "port", 3128 + static_cast<int>(i & 1U))) {
      std::fputs("gsettings_writer: the key is not writable\n", stderr);
      return 1;
    }
    g_settings_sync();
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (i == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
}
