#include "finalizing.h"

#include <Python.h>

#include <atomic>

#include "entry.h"
#include "functions.h"

namespace corvane::py {

namespace {

std::atomic<bool> finalizing{false};

PyObject* set_finalizing(PyObject*, PyObject*) {
  finalizing.store(true, std::memory_order_seq_cst);
  Py_RETURN_NONE;
}

PyMethodDef definition = {"_finalizing", method(&set_finalizing), METH_NOARGS, "_finalizing()\n--\n\n"};

}  // namespace

bool interpreter_finalizing() { return finalizing.load(std::memory_order_seq_cst); }

PyMethodDef& finalizing_function() { return definition; }

}  // namespace corvane::py
