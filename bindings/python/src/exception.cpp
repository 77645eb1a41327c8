/*
 * Builds and raises the module's exceptions. corvane_error_type makes the CorvaneError class once
 * per process through a ProcessObject. error_to_exception calls that class with the message and
 * then sets `code`, and raise makes the instance the current exception. TypeError and ValueError
 * go through raise_with and carry a message only.
 */
#include "exception.h"

#include "once.h"

namespace corvane::py {

namespace {

constexpr const char* kCorvaneErrorDoc =
    "A failure; `code` names it, as `ERR_INVALID_URL` or `ERR_WATCHER_CLOSED`.";

ProcessObject corvane_error;

// Decodes the bytes as UTF-8; null with an exception set when they are not valid UTF-8.
PyObject* text(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// When the message text cannot be made, the failure from making it is left set instead of `type`.
PyObject* raise_with(PyObject* type, std::string_view message) {
  if (PyObject* m = text(message)) {
    PyErr_SetObject(type, m);
    Py_DECREF(m);
  }
  return nullptr;
}

}  // namespace

PyObject* corvane_error_type() {
  return corvane_error.get([] {
    return PyErr_NewExceptionWithDoc("corvane.CorvaneError", kCorvaneErrorDoc, PyExc_Exception, nullptr);
  });
}

PyObject* error_to_exception(const BindingError& error) {
  PyObject* type = corvane_error_type();
  if (type == nullptr) return nullptr;
  PyObject* message = text(error.message);
  if (message == nullptr) return nullptr;
  PyObject* instance = PyObject_CallOneArg(type, message);
  Py_DECREF(message);
  if (instance == nullptr) return nullptr;
  PyObject* code = text(error.code);
  // Py_XDECREF because `code` may be null here; the instance without its code is dropped, so no
  // CorvaneError without `code` is ever returned.
  if (code == nullptr || PyObject_SetAttrString(instance, "code", code) < 0) {
    Py_XDECREF(code);
    Py_DECREF(instance);
    return nullptr;
  }
  Py_DECREF(code);
  return instance;
}

PyObject* raise(const BindingError& error) {
  if (PyObject* instance = error_to_exception(error)) {
    PyErr_SetRaisedException(instance);  // steals the reference
  }
  return nullptr;
}

PyObject* raise_type_error(std::string_view message) { return raise_with(PyExc_TypeError, message); }

PyObject* raise_value_error(std::string_view message) { return raise_with(PyExc_ValueError, message); }

}  // namespace corvane::py
