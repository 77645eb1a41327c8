/*
 * Turns a PlainValue tree into new Python objects by visiting each node with ToObject, recursing
 * through value_to_object for list items and map values. On any failure the partly built container
 * is released, so the caller gets either the whole tree or null.
 */
#include "value_to_object.h"

#include "text.h"

namespace corvane::py {

namespace {

struct ToObject {
  PyObject* operator()(const PlainValue::Null&) const { Py_RETURN_NONE; }
  PyObject* operator()(bool b) const { return PyBool_FromLong(b ? 1 : 0); }
  PyObject* operator()(std::int64_t i) const { return PyLong_FromInt64(i); }
  PyObject* operator()(const std::string& s) const { return new_text(s); }

  // PyList_SET_ITEM takes over item's reference; slots not yet filled are still null, which
  // releasing the list tolerates.
  PyObject* operator()(const PlainValue::List& items) const {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyObject* item = value_to_object(items[i]);
      if (item == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
  }

  PyObject* operator()(const PlainValue::Map& entries) const {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    for (const PlainEntry& entry : entries) {
      PyObject* key = new_text(entry.key);
      PyObject* item = key == nullptr ? nullptr : value_to_object(entry.value);
      // PyDict_SetItem does not take the references, so key and item are released either way; a
      // repeated key keeps the later value.
      const int set = item == nullptr ? -1 : PyDict_SetItem(dict, key, item);
      Py_XDECREF(key);
      Py_XDECREF(item);
      if (set < 0) {
        Py_DECREF(dict);
        return nullptr;
      }
    }
    return dict;
  }
};

}  // namespace

PyObject* value_to_object(const PlainValue& value) { return std::visit(ToObject{}, value.value); }

}  // namespace corvane::py
