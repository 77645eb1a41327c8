// Python str and list objects from C++ text.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::py {

// A new str, or null with the failure set.
inline PyObject* new_text(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// A new str, or None when the text is absent.
inline PyObject* new_optional_text(const std::optional<std::string>& s) {
  if (!s) Py_RETURN_NONE;
  return new_text(*s);
}

// A new list of str, or null with the failure set.
inline PyObject* new_text_list(const std::vector<std::string>& items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = new_text(items[i]);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

}  // namespace corvane::py
