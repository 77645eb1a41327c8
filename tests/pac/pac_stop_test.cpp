#include "pac/pac_stop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <latch>
#include <thread>
#include <vector>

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
  if (engine_calls_diverted("memcpy")) GTEST_SKIP() << "an earlier test in this process set the stop up";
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
