// The watch on a KDE session whose proxy settings live in kioslaverc alone: how long a
// watch takes to start and stop, how long a kioslaverc write takes to reach the consumer
// beyond the settle delay (inotify, the backend's re-read, the publication, the consumer's
// wake-up), and how much CPU a watch uses while nothing changes.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sys/linux/temp_dir.h"
#include "sys/linux/watcher.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 200ms;  // what the module passes

// A scratch directory with the user's and the system's configuration directories.
struct BenchDir : testing::TempDir {
  BenchDir() {
    mkdir("user");
    mkdir("sys");
  }
};

void write_kioslaverc(const std::string& dir, int n) {
  std::ofstream out(dir + "/user/kioslaverc", std::ios::trunc);
  out << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy" << n << ":3128\n";
}

SystemEnv kde_env(const std::string& dir) {
  const std::vector<std::string> entries = {"XDG_CURRENT_DESKTOP=KDE", "XDG_CONFIG_HOME=" + dir + "/user",
                                            "XDG_CONFIG_DIRS=" + dir + "/sys", "HOME=" + dir};
  std::vector<const char*> block;
  for (const auto& e : entries) block.push_back(e.c_str());
  block.push_back(nullptr);
  return SystemEnv::from_block(block.data());
}

// The consumer's side: a waker that a waiting thread sleeps on.
struct Parker {
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  Waker waker() {
    return Waker([this] {
      std::lock_guard lock(m);
      woken = true;
      cv.notify_one();
    });
  }
  void park() {
    std::unique_lock lock(m);
    cv.wait_for(lock, 10s, [&] { return woken; });
    woken = false;
  }
};

// watch_system and the drop of its handle: the first reading, the file watch's thread,
// the GSettings subscription's thread (GLib and the schema are there, KDE or not) and the
// backend thread, all started and joined.
void BM_WatchStartAndDrop(benchmark::State& state) {
  BenchDir dir;
  write_kioslaverc(dir.path(), 0);
  const SystemEnv env = kde_env(dir.path());
  for (auto _ : state) {
    auto handle = watch_system(WatchOptions{kSettle, std::nullopt}, env);
    if (!handle) {
      state.SkipWithError(handle.error().to_string());
      return;
    }
  }
}
BENCHMARK(BM_WatchStartAndDrop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From the write of a kioslaverc to the consumer's Changed answer, less the settle delay.
void BM_WatchKioslavercWriteToPublication(benchmark::State& state) {
  BenchDir dir;
  write_kioslaverc(dir.path(), 0);
  auto handle = watch_system(WatchOptions{kSettle, std::nullopt}, kde_env(dir.path()));
  if (!handle) {
    state.SkipWithError(handle.error().to_string());
    return;
  }
  Parker parker;
  const Waker waker = parker.waker();
  (void)handle->poll(waker);  // the first reading
  std::this_thread::sleep_for(2 * kSettle);
  while (!std::holds_alternative<WatchPoll::Pending>(handle->poll(waker).value)) {
  }
  int n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    write_kioslaverc(dir.path(), ++n);
    for (;;) {
      WatchPoll p = handle->poll(waker);
      if (std::holds_alternative<WatchPoll::Changed>(p.value)) break;
      if (std::holds_alternative<WatchPoll::Pending>(p.value)) parker.park();
    }
    const auto beyond = std::chrono::steady_clock::now() - start - kSettle;
    state.SetIterationTime(std::chrono::duration<double>(beyond).count());
  }
}
BENCHMARK(BM_WatchKioslavercWriteToPublication)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20);

double cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A watch left alone for 5 s (file watch, GSettings subscription and, with the argument, a
// poll timer of that many seconds); the counter is the whole process's CPU time per second
// of wall time, in milliseconds, while the benchmark thread itself sleeps.
void BM_WatchIdleCpu(benchmark::State& state) {
  BenchDir dir;
  write_kioslaverc(dir.path(), 0);
  WatchOptions options{kSettle, std::nullopt};
  if (state.range(0) > 0) options.poll_interval = std::chrono::seconds(state.range(0));
  auto handle = watch_system(options, kde_env(dir.path()));
  if (!handle) {
    state.SkipWithError(handle.error().to_string());
    return;
  }
  (void)handle->poll(Waker::noop());
  std::this_thread::sleep_for(1s);  // the subscription's first re-read settles
  double cpu_ms_per_s = 0;
  for (auto _ : state) {
    const double before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_ms_per_s = (cpu_seconds() - before) * 1000.0 / wall;
  }
  state.counters["cpu_ms_per_s"] = cpu_ms_per_s;
}
BENCHMARK(BM_WatchIdleCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace corvane
