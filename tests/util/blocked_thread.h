// Knowing that another thread of this process is blocked, instead of sleeping a while and
// hoping it got there. A test has the thread note its id just before the call that should
// block, then waits until /proc shows that thread asleep in a futex wait: every mutex,
// condition-variable and join wait of the C++ library sleeps in one.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "util/proc_tasks.h"

namespace corvane::testing {

// The calling thread's id, as /proc/self/task lists it.
inline pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread `tid` of this process is asleep inside a futex call right now. /proc says
// "running" for a thread on a processor, and the number of the system call it sleeps in
// otherwise.
inline bool in_futex_wait(pid_t tid) {
  const std::optional<std::string> line = task_line(std::to_string(tid), "syscall");
  long number = -1;
  if (!line || !(std::istringstream(*line) >> number)) return false;
  if (number == SYS_futex) return true;
#ifdef SYS_futex_time64
  if (number == SYS_futex_time64) return true;  // 32-bit targets with a 64-bit time
#endif
#if defined(__arm__)
  // Under user-mode emulation on an x86_64 host, /proc shows the host's system call, and
  // futex is 202 there (on 32-bit ARM, 202 is no call a thread sleeps in).
  if (number == 202) return true;
#endif
  return false;
}

// Waits until the thread whose id `tid` will hold (0 until the thread notes it) is asleep
// in a futex wait, or `done` holds (the thread got past the call that should have blocked
// it, which the caller then reports). False when the patience ran out with neither.
inline bool wait_until_blocked(const std::atomic<pid_t>& tid, const std::function<bool()>& done = [] { return false; },
                               std::chrono::seconds patience = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    const pid_t id = tid.load();
    if (id != 0 && in_futex_wait(id)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvane::testing
