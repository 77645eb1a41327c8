/*
 * Defines the read-only Python class Snapshot around a SnapshotValue. route() hands the
 * configuration's effective mode to snapshot_route. to_dict converts the whole configuration and
 * os_readable to a plain-value tree and then to dicts and lists. diagnostics() builds a
 * Diagnostics object from the same two values, and repr prints the configuration's debug
 * rendering. Python cannot instantiate the class, so new_snapshot is how one is made.
 */
#include "snapshot.h"

#include <array>
#include <format>
#include <utility>

#include "args.h"
#include "classes.h"
#include "diagnostics.h"
#include "entry.h"
#include "exception.h"
#include "plain_value.h"
#include "route.h"
#include "text.h"
#include "value_to_object.h"

namespace corvane::py {

namespace {

constexpr const char* kDoc = "One reading of the proxy configuration.";

// The first line, up to "--", is the text signature Python reads for help() and inspect; the rest
// is the docstring.
constexpr const char* kRouteDoc =
    "route($self, url, *, pac=None, script=None, wpad=False, policy=None)\n--\n\n"
    "The route for `url`. `pac` names who runs a PAC configuration: `\"none\"` (the\n"
    "default), `\"native\"`, `\"quickjs\"` or `\"auto\"`, with `script`, `wpad` and `policy` as\n"
    "the stub file describes. The GIL is released while an engine downloads or runs a\n"
    "script. A URL with no host (`mailto:`, `file:`, `data:`) is `[\"direct\"]` under every\n"
    "choice.";

constexpr const char* kToDictDoc =
    "to_dict($self)\n--\n\n"
    "The whole configuration as plain dicts and lists, the stub file describes the\n"
    "shape. A proxy's password, and one in a PAC URL, is in it as the value.";

constexpr const char* kDiagnosticsDoc =
    "diagnostics($self)\n--\n\n"
    "Which sources the snapshot came from.";

// Only the effective mode is routed; the per-source modes in config.sources play no part.
PyObject* route(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<nullptr>(
      [&] { return snapshot_route(value_of<SnapshotValue>(self).config.effective, args, nargs, kwnames); });
}

PyObject* to_dict(PyObject* self, PyObject*) {
  return guarded<nullptr>([&] {
    const SnapshotValue& snapshot = snapshot_value(self);
    // This is built in two steps: first the plain-value tree, then the Python objects, which
    // value_to_object releases entirely on failure.
    return value_to_object(snapshot_to_value(snapshot.config, snapshot.os_readable));
  });
}

PyObject* diagnostics(PyObject* self, PyObject*) {
  return guarded<nullptr>([&] {
    const SnapshotValue& snapshot = snapshot_value(self);
    return new_diagnostics(DiagnosticsValue::of(snapshot.config, snapshot.os_readable));
  });
}

// The configuration's one-line rendering masks credentials and shows an inline script
// only by its length and hash.
PyObject* repr(PyObject* self) {
  return guarded<nullptr>([&] {
    const SnapshotValue& snapshot = snapshot_value(self);
    return new_text(std::format("<Snapshot os_readable={} {}>", snapshot.os_readable ? "True" : "False",
                                debug_string(snapshot.config)));
  });
}

// route takes the fast-call layout with keyword names, which snapshot_route binds itself; the
// other two take no arguments.
PyMethodDef methods[] = {
    {"route", method(&route), METH_FASTCALL | METH_KEYWORDS, kRouteDoc},
    {"to_dict", method(&to_dict), METH_NOARGS, kToDictDoc},
    {"diagnostics", method(&diagnostics), METH_NOARGS, kDiagnosticsDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, slot(&dealloc<SnapshotValue>)},
    {Py_tp_methods, methods},
    {Py_tp_repr, slot(&repr)},
    {0, nullptr},
};

PyType_Spec spec = {
    "corvane.Snapshot",
    static_cast<int>(sizeof(Holder<SnapshotValue>)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

PyType_Spec& snapshot_spec() { return spec; }

const SnapshotValue& snapshot_value(PyObject* self) { return value_of<SnapshotValue>(self); }

PyObject* new_snapshot(SnapshotValue value) { return create_object(ClassId::Snapshot, std::move(value)); }

}  // namespace corvane::py
