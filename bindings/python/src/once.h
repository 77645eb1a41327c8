// A process-wide Python object made at its first need and kept until the process ends.
#pragma once

#include <Python.h>

#include <atomic>

namespace corvane::py {

// Two threads asking at once get the same object. The maker runs under a PyMutex, which
// detaches the waiting thread from the interpreter while it waits, so a maker that calls
// into the interpreter cannot deadlock against a thread that waits here. A maker that
// fails (returns null with an exception set) leaves the slot empty for a later attempt.
class ProcessObject {
 public:
  template <class Make>
  PyObject* get(Make make) {
    if (PyObject* made = object_.load(std::memory_order_acquire)) return made;
    PyMutex_Lock(&mutex_);
    PyObject* made = object_.load(std::memory_order_relaxed);
    if (made == nullptr) {
      made = make();
      if (made != nullptr) object_.store(made, std::memory_order_release);
    }
    PyMutex_Unlock(&mutex_);
    return made;
  }

 private:
  PyMutex mutex_{};
  std::atomic<PyObject*> object_{nullptr};
};

}  // namespace corvane::py
