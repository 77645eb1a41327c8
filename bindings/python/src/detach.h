// Letting go of the interpreter for a stretch of work that needs no Python object, and
// taking it on a thread that does not hold it.
#pragma once

#include <Python.h>

namespace corvane::py {

// Detaches the calling thread's state from the interpreter for the life of the object and
// re-attaches it at the end of the scope, also when the work in between throws. Nothing
// inside the scope may touch a Python object or raise a Python exception.
class DetachedScope {
 public:
  DetachedScope() : state_(PyEval_SaveThread()) {}
  ~DetachedScope() { PyEval_RestoreThread(state_); }
  DetachedScope(const DetachedScope&) = delete;
  DetachedScope& operator=(const DetachedScope&) = delete;

  // Attaches again for a moment to run the handlers of the signals that came in, then
  // detaches: true when a handler raised, its exception left set for the caller to raise
  // once the scope has ended. Only the main thread of the main interpreter runs handlers;
  // on any other thread this finds nothing to do.
  bool signal_handler_raised() {
    PyEval_RestoreThread(state_);
    const bool raised = PyErr_CheckSignals() != 0;
    state_ = PyEval_SaveThread();
    return raised;
  }

 private:
  PyThreadState* state_;
};

// Attaches the calling thread to the interpreter for the life of the object (a thread of
// the module's own gets a thread state for it) and releases it at the end of the scope.
class AttachedScope {
 public:
  AttachedScope() : state_(PyGILState_Ensure()) {}
  ~AttachedScope() { PyGILState_Release(state_); }
  AttachedScope(const AttachedScope&) = delete;
  AttachedScope& operator=(const AttachedScope&) = delete;

 private:
  PyGILState_STATE state_;
};

// Runs `work` detached from the interpreter and answers its result.
template <class Work>
auto detached(Work&& work) -> decltype(work()) {
  DetachedScope scope;
  return work();
}

}  // namespace corvane::py
