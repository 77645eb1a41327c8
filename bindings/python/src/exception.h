// CorvaneError, the codes of the module's own failures, and the one road by which a
// failure of a body becomes a raised exception.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "binding_error.h"

namespace corvane::py {

// The class corvane.CorvaneError, made once per process at its first need; a borrowed
// reference, or null with an exception set when it could not be made.
PyObject* corvane_error_type();

// CorvaneError(message) with its `code` attribute set; a new reference, or null with the
// failure set when the instance could not be made.
PyObject* error_to_exception(const BindingError& error);

// Raises error_to_exception(error); always answers null, for `return raise(...)`.
PyObject* raise(const BindingError& error);

// Raises the interpreter's own TypeError or ValueError with one message argument and no
// code; always answer null.
PyObject* raise_type_error(std::string_view message);
PyObject* raise_value_error(std::string_view message);

}  // namespace corvane::py
