#include "sys/linux/glib_gate.h"

#include <pthread.h>

#include <utility>

namespace corvane {
namespace {

// Shared by the stretches inside GLib, exclusive for a fork. Writers go first: while a
// fork waits, no new reader gets in. Such a lock deadlocks a thread that takes it shared
// twice while a writer waits, so each thread takes it once, at its outermost stretch.
pthread_rwlock_t g_gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

// How deep the thread is in nested stretches.
thread_local unsigned t_depth = 0;
// Whether this thread's fork holds the gate.
thread_local bool t_fork_holds = false;

void before_fork() noexcept {
  if (t_depth > 0) return;  // a fork from inside GLib: it cannot wait for itself
  pthread_rwlock_wrlock(&g_gate);
  t_fork_holds = true;
}

void after_fork_in_parent() noexcept {
  if (std::exchange(t_fork_holds, false)) pthread_rwlock_unlock(&g_gate);
}

void after_fork_in_child() noexcept {
  if (!std::exchange(t_fork_holds, false)) return;
  // The lock names the parent's thread as its writer (by a thread id the child's thread
  // no longer has) and may count readers waiting that do not exist here: a fresh one.
  const pthread_rwlock_t fresh = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
  g_gate = fresh;
}

// Registered when the library is loaded, before any thread can be inside GLib.
[[maybe_unused]] const bool g_forks_wait =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;

}  // namespace

InsideGlib::InsideGlib() {
  if (t_depth++ == 0) pthread_rwlock_rdlock(&g_gate);
}

InsideGlib::~InsideGlib() {
  if (--t_depth == 0) pthread_rwlock_unlock(&g_gate);
}

OutsideGlib::OutsideGlib() : depth_(std::exchange(t_depth, 0)) {
  if (depth_ > 0) pthread_rwlock_unlock(&g_gate);
}

OutsideGlib::~OutsideGlib() {
  if (depth_ > 0) pthread_rwlock_rdlock(&g_gate);
  t_depth = depth_;
}

bool inside_glib() { return t_depth > 0; }

}  // namespace corvane
