#include "diagnostics.h"

#include "classes.h"
#include "entry.h"
#include "exception.h"
#include "text.h"

namespace corvane::py {

namespace {

constexpr const char* kDoc = "Where a snapshot's answer came from, without the proxy addresses or credentials.";

const DiagnosticsValue& diagnostics(PyObject* self) { return value_of<DiagnosticsValue>(self); }

PyObject* get_os_readable(PyObject* self, void*) { return PyBool_FromLong(diagnostics(self).os_readable ? 1 : 0); }

PyObject* get_sources(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_text_list(diagnostics(self).sources); });
}

PyObject* get_fallbacks(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_text_list(diagnostics(self).fallbacks); });
}

PyObject* get_rejected(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_text_list(diagnostics(self).rejected); });
}

PyObject* richcompare(PyObject*, PyObject*, int) { return raise_not_built("comparing Diagnostics objects"); }

Py_hash_t hash(PyObject*) {
  raise_not_built("hashing a Diagnostics");
  return -1;
}

PyObject* repr(PyObject*) { return raise_not_built("repr() of a Diagnostics"); }

PyGetSetDef getters[] = {
    {"os_readable", get_os_readable, nullptr, "Whether the OS had proxy settings to read.", nullptr},
    {"sources", get_sources, nullptr, "The sources that produced a configuration, highest precedence first.",
     nullptr},
    {"fallbacks", get_fallbacks, nullptr, "Sources that could not be read and were left out.", nullptr},
    {"rejected", get_rejected, nullptr,
     "Values the sources held but the snapshot dropped (settings that silently stopped\n"
     "applying), each as `\"<kind> from <source>: <value>\"`, credentials masked.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, slot(&dealloc<DiagnosticsValue>)},
    {Py_tp_getset, getters},
    {Py_tp_richcompare, slot(&richcompare)},
    {Py_tp_hash, slot(&hash)},
    {Py_tp_repr, slot(&repr)},
    {0, nullptr},
};

PyType_Spec spec = {
    "corvane.Diagnostics",
    static_cast<int>(sizeof(Holder<DiagnosticsValue>)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

PyType_Spec& diagnostics_spec() { return spec; }

}  // namespace corvane::py
