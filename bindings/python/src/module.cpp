// The module corvane: its definition, its execution and its only exported symbol.
#include <Python.h>

#include "classes.h"
#include "exception.h"
#include "functions.h"

namespace corvane::py {

namespace {

// Adds `value` under `name` and lists the name in __all__, which is made at the first
// addition.
int add_name(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = nullptr;
  if (PyObject_GetOptionalAttrString(module, "__all__", &all) < 0) return -1;
  if (all == nullptr) {
    all = PyList_New(0);
    if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return -1;
    }
  }
  PyObject* name_object = PyUnicode_FromString(name);
  const int appended = name_object == nullptr ? -1 : PyList_Append(all, name_object);
  Py_XDECREF(name_object);
  Py_DECREF(all);
  if (appended < 0) return -1;
  return PyModule_AddObjectRef(module, name, value);
}

int add_class(PyObject* module, ClassId id) {
  PyTypeObject* type = class_type(id);
  if (type == nullptr) return -1;
  const std::string name(class_name(id));
  return add_name(module, name.c_str(), reinterpret_cast<PyObject*>(type));
}

// A built-in function bound to the module (so its __self__ is the module).
PyObject* bound_function(PyObject* module, PyMethodDef& definition) {
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return nullptr;
  PyObject* function = PyCMethod_New(&definition, module, module_name, nullptr);
  Py_DECREF(module_name);
  return function;
}

int add_function(PyObject* module, PyMethodDef& definition) {
  PyObject* function = bound_function(module, definition);
  if (function == nullptr) return -1;
  const int added = add_name(module, definition.ml_name, function);
  Py_DECREF(function);
  return added;
}

// atexit.register(_finalizing); the hook stays out of the module's namespace.
int register_exit_hook(PyObject* module) {
  PyObject* hook = bound_function(module, finalizing_function());
  if (hook == nullptr) return -1;
  PyObject* atexit_name = PyUnicode_FromString("atexit");
  PyObject* atexit = atexit_name == nullptr ? nullptr : PyImport_Import(atexit_name);
  Py_XDECREF(atexit_name);
  PyObject* register_name = atexit == nullptr ? nullptr : PyUnicode_FromString("register");
  PyObject* result = nullptr;
  if (register_name != nullptr) {
    PyObject* call[] = {atexit, hook};
    result = PyObject_VectorcallMethod(register_name, call, 2, nullptr);
  }
  Py_XDECREF(register_name);
  Py_XDECREF(atexit);
  Py_DECREF(hook);
  if (result == nullptr) return -1;
  Py_DECREF(result);
  return 0;
}

int module_exec(PyObject* module) {
  PyObject* error = corvane_error_type();
  if (error == nullptr || add_name(module, "CorvaneError", error) < 0) return -1;
  for (ClassId id : kClassIds) {
    if (add_class(module, id) < 0) return -1;
  }
  if (add_function(module, read_function()) < 0) return -1;
  if (add_function(module, watch_function()) < 0) return -1;
  return register_exit_hook(module);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    // The classes and the exception are shared by the whole process, so the module can
    // live in one interpreter only.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "corvane",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace corvane::py

PyMODINIT_FUNC PyInit_corvane() { return PyModuleDef_Init(&corvane::py::module_def); }
