#include "sys/linux/glib_gate.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The exit code of the child `pid`; -1 when it did not exit normally.
int exit_code(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void wait_for(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(1ms);
}

// A child that says whether `flag` was set when it was forked, and that can itself enter
// the gate and fork again.
pid_t fork_reporting(const std::atomic<bool>& flag) {
  const pid_t pid = fork();
  if (pid == 0) {
    const bool seen = flag.load();
    bool again = false;
    {
      const InsideGlib inside;
      again = inside_glib();
    }
    const pid_t grandchild = fork();
    if (grandchild == 0) _exit(0);
    _exit(seen && again && exit_code(grandchild) == 0 ? 0 : 1);
  }
  return pid;
}

TEST(GlibGate, AForkWaitsUntilNoThreadIsInsideGlib) {
  std::atomic<bool> entered{false}, leaving{false};
  std::thread thread([&] {
    const InsideGlib inside;
    entered = true;
    std::this_thread::sleep_for(300ms);
    leaving = true;  // still inside: a fork that did not wait finds it false
  });
  wait_for(entered);
  const pid_t pid = fork_reporting(leaving);
  ASSERT_GE(pid, 0);
  EXPECT_TRUE(leaving.load());  // the parent's fork returned only after the stretch
  EXPECT_EQ(exit_code(pid), 0);
  thread.join();
}

TEST(GlibGate, StretchesNestAndOutsideGlibLetsForksThrough) {
  std::atomic<bool> sleeping{false}, forked{false}, woke_after_fork{false};
  std::thread thread([&] {
    const InsideGlib outer;
    {
      const InsideGlib inner;
      {
        const OutsideGlib sleep;  // as in the poll of a main context
        EXPECT_FALSE(inside_glib());
        sleeping = true;
        for (int i = 0; i < 30'000 && !forked.load(); ++i) std::this_thread::sleep_for(1ms);
        woke_after_fork = forked.load();
      }
      EXPECT_TRUE(inside_glib());
    }
    EXPECT_TRUE(inside_glib());  // the inner stretch's end leaves the outer one inside
  });
  wait_for(sleeping);
  const pid_t pid = fork_reporting(sleeping);
  forked = true;
  ASSERT_GE(pid, 0);
  EXPECT_EQ(exit_code(pid), 0);
  thread.join();
  EXPECT_TRUE(woke_after_fork.load());  // the fork went ahead while the thread slept
  EXPECT_FALSE(inside_glib());
}

TEST(GlibGate, AForkFromInsideGlibDoesNotWaitForItself) {
  std::atomic<bool> always{true};
  const InsideGlib inside;
  const pid_t pid = fork_reporting(always);
  ASSERT_GE(pid, 0);
  EXPECT_EQ(exit_code(pid), 0);
}

TEST(GlibGate, OutsideGlibWithoutAStretchDoesNothing) {
  {
    const OutsideGlib outside;
    EXPECT_FALSE(inside_glib());
  }
  EXPECT_FALSE(inside_glib());
}

}  // namespace
}  // namespace corvane
