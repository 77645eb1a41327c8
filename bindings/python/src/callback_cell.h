// The on_change callable, shared by a Watcher and its callback thread; emptied by close()
// and by the collector's clear, after which the callback thread stops at its next delivery.
#pragma once

#include <Python.h>

#include <mutex>

namespace corvane::py {

class CallbackCell {
 public:
  // Takes a new reference to `callable`; the caller is attached to the interpreter.
  explicit CallbackCell(PyObject* callable) : callable_(Py_NewRef(callable)) {}
  // Releases a callable still held, attaching the calling thread for it when needed; once
  // the interpreter is shutting down it is left alone.
  ~CallbackCell();

  CallbackCell(const CallbackCell&) = delete;
  CallbackCell& operator=(const CallbackCell&) = delete;

  // A new reference to the callable, or null when the cell is empty. Attached callers only.
  PyObject* new_reference();
  // Takes the callable out and releases it. Attached callers only.
  void empty();

  // For the collector, which must never wait: visits the callable when the mutex is free.
  int traverse(visitproc visit, void* arg);
  // Empties the cell when the mutex is free.
  void try_empty();

 private:
  std::mutex mutex_;
  PyObject* callable_;  // owned; null once emptied
};

}  // namespace corvane::py
