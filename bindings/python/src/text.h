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

// The text of repr(obj); empty with the failure set. Takes over the reference to `obj`,
// which may be null (a failure already set).
inline std::optional<std::string> repr_of(PyObject* obj) {
  if (obj == nullptr) return std::nullopt;
  PyObject* repr = PyObject_Repr(obj);
  Py_DECREF(obj);
  if (repr == nullptr) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(repr, &size);
  std::optional<std::string> out;
  if (data != nullptr) out.emplace(data, static_cast<std::size_t>(size));
  Py_DECREF(repr);
  return out;
}

// The interpreter's repr() of a str made from `text`: 'abc', with its quotes and escapes.
inline std::optional<std::string> repr_text(std::string_view text) { return repr_of(new_text(text)); }

// The interpreter's repr() of a list of str made from `texts`: ['a', 'b'].
inline std::optional<std::string> repr_text_list(const std::vector<std::string>& texts) {
  return repr_of(new_text_list(texts));
}

}  // namespace corvane::py
