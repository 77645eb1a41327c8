/*
 * Guards the held callable with a mutex. Attached callers take it or drop it under the lock, while
 * the collector's paths only try the lock and skip when it is busy. Each reference is released
 * after the lock is dropped, so any code run by that release never happens while the mutex is
 * held.
 */
#include "callback_cell.h"

#include <utility>

#include "detach.h"
#include "finalizing.h"

namespace corvane::py {

CallbackCell::~CallbackCell() {
  if (callable_ == nullptr || interpreter_finalizing()) return;
  // A thread with a current thread state releases the callable directly; a thread without one is
  // attached first.
  if (PyThreadState_GetUnchecked() != nullptr) {
    Py_DECREF(callable_);
    return;
  }
  const AttachedScope attached;
  Py_DECREF(callable_);
}

PyObject* CallbackCell::new_reference() {
  std::lock_guard lock(mutex_);
  return Py_XNewRef(callable_);
}

void CallbackCell::empty() {
  PyObject* callable = nullptr;
  {
    std::lock_guard lock(mutex_);
    callable = std::exchange(callable_, nullptr);
  }
  Py_XDECREF(callable);
}

int CallbackCell::traverse(visitproc visit, void* arg) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  Py_VISIT(callable_);
  return 0;
}

void CallbackCell::try_empty() {
  PyObject* callable = nullptr;
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    callable = std::exchange(callable_, nullptr);
  }
  Py_XDECREF(callable);
}

}  // namespace corvane::py
