/*
 * Maps each ClassId to its name and its type specification, and keeps one type object per class in
 * a process-wide array. class_type fills each slot on its first request through make_class_type.
 */
#include "classes.h"

#include <array>

#include "once.h"

namespace corvane::py {

namespace {

PyType_Spec& spec_of(ClassId id) {
  switch (id) {
    case ClassId::Route:
      return route_spec();
    case ClassId::PacPolicy:
      return pac_policy_spec();
    case ClassId::Diagnostics:
      return diagnostics_spec();
    case ClassId::Snapshot:
      return snapshot_spec();
    case ClassId::Watcher:
      return watcher_spec();
  }
  // Every enumerator returns above, so only a value outside the enum could reach this line.
  std::unreachable();
}

std::array<ProcessObject, std::size(kClassIds)> class_objects;

}  // namespace

std::string_view class_name(ClassId id) {
  switch (id) {
    case ClassId::Route:
      return "Route";
    case ClassId::PacPolicy:
      return "PacPolicy";
    case ClassId::Diagnostics:
      return "Diagnostics";
    case ClassId::Snapshot:
      return "Snapshot";
    case ClassId::Watcher:
      return "Watcher";
  }
  std::unreachable();
}

PyObject* make_class_type(ClassId id) { return PyType_FromSpec(&spec_of(id)); }

PyTypeObject* class_type(ClassId id) {
  // The enum value indexes the array, which kClassIds sizes with one slot per enumerator; a
  // failure of the builder leaves null with its exception set.
  PyObject* type = class_objects[static_cast<std::size_t>(id)].get([id] { return make_class_type(id); });
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace corvane::py
