// The module functions, as method definitions to bind to the module.
#pragma once

#include <Python.h>

namespace corvane::py {

PyMethodDef& read_function();
PyMethodDef& watch_function();
// Registered with atexit; never a module attribute.
PyMethodDef& finalizing_function();

}  // namespace corvane::py
