// The five classes of the module: their type objects, made once per process at their first
// need from a type specification, and the instances that hold one C++ value each.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

namespace corvane::py {

enum class ClassId : std::uint8_t { Route, PacPolicy, Diagnostics, Snapshot, Watcher };

// In the order in which the module adds them.
inline constexpr ClassId kClassIds[] = {ClassId::Route, ClassId::PacPolicy, ClassId::Diagnostics, ClassId::Snapshot,
                                        ClassId::Watcher};

// "Route", "PacPolicy", ...
std::string_view class_name(ClassId id);

// The class object, made by make_class_type at its first need; borrowed, or null with the
// failure set.
PyTypeObject* class_type(ClassId id);

// Builds a new class object from the class's specification (a new reference, or null).
PyObject* make_class_type(ClassId id);

// The specifications, one per class, each in the file of its class.
PyType_Spec& route_spec();
PyType_Spec& pac_policy_spec();
PyType_Spec& diagnostics_spec();
PyType_Spec& snapshot_spec();
PyType_Spec& watcher_spec();

// The layout of an instance: the object header, then the value.
template <class T>
struct Holder {
  PyObject ob_base;
  alignas(T) std::byte storage[sizeof(T)];
};

template <class T>
T& value_of(PyObject* self) {
  return *std::launder(reinterpret_cast<T*>(reinterpret_cast<Holder<T>*>(self)->storage));
}

// A new instance of `type` around `value`, allocated through the base object's allocation;
// null with the failure set (the value is then released with the argument).
template <class T>
PyObject* make_instance(PyTypeObject* type, T&& value) {
  PyObject* self = PyType_GenericAlloc(type, 0);
  if (self == nullptr) return nullptr;
  new (reinterpret_cast<Holder<T>*>(self)->storage) T(std::forward<T>(value));
  return self;
}

// create_object: a new instance of one of Route, Diagnostics, Snapshot, Watcher around a
// value; null with the failure set.
template <class T>
PyObject* create_object(ClassId id, T&& value) {
  PyTypeObject* type = class_type(id);
  if (type == nullptr) return nullptr;
  return make_instance(type, std::forward<T>(value));
}

// The deallocation slot: releases the value, then frees the object through the type's free
// slot. A collected type is first untracked.
template <class T>
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(self);
  value_of<T>(self).~T();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

}  // namespace corvane::py
