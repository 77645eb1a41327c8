// Runs the body of a Python-visible entry so that no C++ exception crosses into the
// interpreter: memory exhaustion becomes MemoryError; anything else is an internal fatal
// error and ends the process.
#pragma once

#include <Python.h>

#include <new>

namespace corvane::py {

template <auto Failure, class Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return Failure;
  }
}

// Casts for the slot and method tables.
template <class F>
void* slot(F* f) {
  return reinterpret_cast<void*>(f);
}
template <class F>
PyCFunction method(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace corvane::py
