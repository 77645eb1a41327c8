#include "finalizing.h"

#include <Python.h>

#include <atomic>

#include "entry.h"
#include "functions.h"

namespace corvane::py {

namespace {

std::atomic<bool> finalizing{false};

// Every interpreter that imports the module registers the hook, and a subinterpreter runs
// its atexit functions when it is destroyed; only the main interpreter's exit ends the
// process and so the watches, all of which belong to it.
PyObject* set_finalizing(PyObject*, PyObject*) {
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) finalizing.store(true, std::memory_order_seq_cst);
  Py_RETURN_NONE;
}

PyMethodDef definition = {"_finalizing", method(&set_finalizing), METH_NOARGS, "_finalizing()\n--\n\n"};

}  // namespace

bool interpreter_finalizing() { return finalizing.load(std::memory_order_seq_cst); }

PyMethodDef& finalizing_function() { return definition; }

}  // namespace corvane::py
