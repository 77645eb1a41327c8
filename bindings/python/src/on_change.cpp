/*
 * Delivers one watch event to the Python callback. operator() checks the exit flag, attaches,
 * takes a new reference to the callable from the cell, converts the event with event_object and
 * calls the callable with two positional arguments. A failed conversion and whatever the callable
 * raises both go to the unraisable hook, so no Python error reaches the callback thread.
 */
#include "on_change.h"

#include <new>
#include <utility>

#include "detach.h"
#include "exception.h"
#include "finalizing.h"
#include "snapshot.h"

namespace corvane::py {

namespace {

// The first argument pair of on_change for `event`: a new reference to the one that is not
// None; null with the failure set.
PyObject* event_object(const ReadOptions& options, DispatchEvent&& event) {
  try {
    if (auto* config = std::get_if<ProxyConfig>(&event)) {
      // A delivered configuration is always wrapped with os_readable true.
      return new_snapshot(SnapshotValue{ReadOptions::apply(options, std::move(*config)), true});
    }
    return error_to_exception(std::get<BindingError>(event));
  } catch (const std::bad_alloc&) {
    // PyErr_NoMemory sets MemoryError and answers null, which the caller treats as a failed
    // conversion.
    return PyErr_NoMemory();
  }
}

}  // namespace

bool OnChange::operator()(DispatchEvent event) const {
  if (interpreter_finalizing()) return false;
  const AttachedScope attached;
  PyObject* callable = cell_->new_reference();
  if (callable == nullptr) return false;
  // Read before the move, since event_object consumes the event.
  const bool is_config = std::holds_alternative<ProxyConfig>(event);
  PyObject* argument = event_object(*options_, std::move(event));
  if (argument == nullptr) {
    PyErr_WriteUnraisable(callable);
  } else {
    PyObject* args[] = {is_config ? Py_None : argument, is_config ? argument : Py_None};
    PyObject* result = PyObject_Vectorcall(callable, args, 2, nullptr);
    if (result == nullptr) {
      PyErr_WriteUnraisable(callable);
    } else {
      Py_DECREF(result);
    }
    Py_DECREF(argument);
  }
  Py_DECREF(callable);
  return true;
}

}  // namespace corvane::py
