#include "pac/pac_stop.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <quickjs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <latch>
#include <thread>
#include <vector>

#include "pac/pac_engine.h"
#include "pac/pac_engine_imports.h"

namespace corvane::pac {
namespace {

// Waits for a child and answers its exit status, or -1 when it did not exit (a signal,
// such as its alarm, ended it).
int exit_status(pid_t child) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One process's first use of the stop, on a thread of its own, while the process's main
// thread forks as fast as it can. Every child, whenever it was forked, must come to the
// same answer as the process. Answers how many children were forked and how many failed.
std::pair<int, int> fork_during_first_use() {
  std::latch start(2);
  std::atomic<bool> done{false};
  std::thread first([&] {
    start.arrive_and_wait();
    static_cast<void>(stop_available());
    done = true;
  });
  std::vector<pid_t> children;
  start.arrive_and_wait();
  while (!done || children.empty()) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(20);  // a child left waiting for ever fails rather than blocks
      _exit(stop_available() ? 0 : 2);
    }
    children.push_back(child);
  }
  first.join();
  const int want = stop_available() ? 0 : 2;
  int failed = 0;
  for (const pid_t child : children) failed += exit_status(child) == want ? 0 : 1;
  return {static_cast<int>(children.size()), failed};
}

// Setting the stop up walks the loaded objects under a lock of the run-time linker's and
// rewrites the engine's import slots; a child forked half-way would inherit the lock held
// and the slots half written. Each round runs in a fresh child of the test, where the stop
// has not been set up yet.
TEST(PacStop, ChildrenForkedWhileItIsSetUpCanUseIt) {
  if (stop_set_up_done()) GTEST_SKIP() << "an earlier test in this process set the stop up";
  constexpr int kRounds = 20;
  int forked = 0;
  for (int round = 0; round < kRounds; ++round) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_ends[0]);
      const auto [children, failed] = fork_during_first_use();
      const bool written = write(pipe_ends[1], &children, sizeof children) == sizeof children;
      _exit(written && failed == 0 ? 0 : 1);
    }
    close(pipe_ends[1]);
    int children = 0;
    const bool read_back = read(pipe_ends[0], &children, sizeof children) == sizeof children;
    close(pipe_ends[0]);
    EXPECT_EQ(exit_status(child), 0) << "round " << round;
    EXPECT_TRUE(read_back);
    forked += children;
  }
  RecordProperty("children", forked);
}

// One process's first evaluation with a deadline, which sets the stop up, on one thread
// while another thread loads and unloads a library as fast as it can. Answers whether the
// evaluation came to its answer and the library could be loaded afterwards.
bool evaluate_while_loading() {
  std::latch start(2);
  std::atomic<bool> done{false};
  std::atomic<int> loads{0};
  std::thread loader([&] {
    start.arrive_and_wait();
    while (!done || loads < 2) {
      void* library = dlopen(CORVANE_LOADABLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) return;
      dlclose(library);
      ++loads;
    }
  });
  start.arrive_and_wait();
  const auto answer = run_pac_script("function FindProxyForURL() { return 'DIRECT'; }", "http://example.com/",
                                     "example.com", {}, std::chrono::steady_clock::now() + std::chrono::minutes(1));
  done = true;
  loader.join();
  void* again = dlopen(CORVANE_LOADABLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  const bool loads_again = again != nullptr && dlclose(again) == 0;
  return answer.has_value() && answer->size() == 1 && loads >= 2 && loads_again;
}

// Setting the stop up walks the loaded objects under one of the run-time linker's locks;
// loading and unloading a library takes the linker's two locks in the other order, so the
// walk must not call into the linker (dlsym, dlopen) while it holds its lock. A round that
// hangs is ended by its alarm. Each round runs in a fresh child of the test, where the stop
// has not been set up yet.
TEST(PacStop, LibrariesLoadedWhileItIsSetUpDoNotHangIt) {
  if (stop_set_up_done()) GTEST_SKIP() << "an earlier test in this process set the stop up";
  constexpr int kRounds = 20;
  int hung = 0;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(20);  // a hang fails the round rather than the whole run
      _exit(evaluate_while_loading() ? 0 : 1);
    }
    const int status = exit_status(child);
    hung += status == -1 ? 1 : 0;
    failed += status == 1 ? 1 : 0;
  }
  EXPECT_EQ(hung, 0) << "hung in " << hung << " of " << kRounds << " rounds";
  EXPECT_EQ(failed, 0) << "failed in " << failed << " of " << kRounds << " rounds";
}

// The base of the object that holds `address`, as the run-time linker knows it.
const void* object_of(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// A stop jumps out of the engine library's code only, so that code must hold none of ours
// (nor the program's, where the memory functions are diverted too): the range is the
// engine's own shared object, apart from the object that holds corvane and the program.
TEST(PacStop, TheEngineRangeHoldsNoneOfOurCode) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer holds the stop's signal back";
#endif
  const auto range = engine_code_range();
  ASSERT_TRUE(range) << "the stop is unavailable";
  EXPECT_TRUE(range->contains(reinterpret_cast<const void*>(&JS_NewRuntime)));
  EXPECT_TRUE(range->contains(reinterpret_cast<const void*>(&JS_Eval)));
  const void* ours[] = {
      reinterpret_cast<const void*>(&stop_available),  reinterpret_cast<const void*>(&run_stoppable),
      reinterpret_cast<const void*>(&stop_here_if_due), reinterpret_cast<const void*>(&piecewise_memcpy),
      reinterpret_cast<const void*>(&run_pac_script),   reinterpret_cast<const void*>(&object_of),
  };
  for (const void* code : ours) EXPECT_FALSE(range->contains(code)) << code;
  const void* engine = object_of(reinterpret_cast<const void*>(range->begin));
  ASSERT_NE(engine, nullptr);
  EXPECT_NE(engine, object_of(reinterpret_cast<const void*>(&stop_available)));
  EXPECT_NE(engine, object_of(reinterpret_cast<const void*>(&object_of)));
}

#if defined(CORVANE_STATIC_ENGINE_PROGRAM)
// A program that has the engine linked statically into it: there the stop is unavailable,
// and the program's own memory functions stay its own.
TEST(PacStop, AnEngineLinkedStaticallyIsNotUsedForStops) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    execl(CORVANE_STATIC_ENGINE_PROGRAM, CORVANE_STATIC_ENGINE_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_EQ(exit_status(child), 0) << "1: the script did not run; 2: the stop called itself available; 3: the "
                                      "program's memcpy was diverted";
}
#endif

// A run that is held off (as a host function is) for a second past its stop time: the
// timer keeps trying, but less and less often, and the stop that came due meanwhile is
// taken at the first place that takes one after the hold.
struct HeldOff {
  int interruptions = 0;  // sleeps that a signal cut short
  bool went_on = false;
};

void sleep_held_off(void* arg) {
  using namespace std::chrono;
  auto& held = *static_cast<HeldOff*>(arg);
  {
    const NoStopHere hold;
    const auto until = steady_clock::now() + seconds(1);
    for (auto now = steady_clock::now(); now < until; now = steady_clock::now()) {
      const auto left = duration_cast<nanoseconds>(until - now).count();
      timespec wait{};
      wait.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(left % 1'000'000'000);
      // A signal handler ends a sleep early, whatever the handler's flags.
      if (nanosleep(&wait, nullptr) != 0 && errno == EINTR) ++held.interruptions;
    }
  }
  stop_here_if_due();
  held.went_on = true;
}

TEST(PacStop, HeldOffItTriesLessOftenAndIsTakenAfterwards) {
  if (!stop_available()) GTEST_SKIP() << "this build cannot stop a script from outside";
  HeldOff held;
  // The deadline has passed: the stop comes due one grace from now, inside the hold.
  EXPECT_FALSE(run_stoppable(std::chrono::steady_clock::now(), sleep_held_off, &held));
  EXPECT_FALSE(held.went_on);
  EXPECT_GE(held.interruptions, 1) << "the stop was never tried";
  // Trying every few milliseconds would be hundreds of times in the second.
  EXPECT_LE(held.interruptions, 100);
  RecordProperty("interruptions", held.interruptions);
}

}  // namespace
}  // namespace corvane::pac
