/*
 * Defines the Diagnostics class, whose instances wrap a DiagnosticsValue and expose it as
 * read-only attributes, with equality, a hash and a repr. DiagnosticsValue::of builds the value
 * from a ProxyConfig, turning each source into its text name. new_diagnostics then wraps the value
 * in the class type made at its first need. The class cannot be instantiated from Python, so
 * new_diagnostics is the only way an instance is created.
 */
#include "diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <format>
#include <span>
#include <utility>

#include "classes.h"
#include "entry.h"
#include "rejected_text.h"
#include "text.h"
#include "util/siphash.h"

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

PyObject* richcompare(PyObject* self, PyObject* other, int op) {
  // Making the class type can fail at its first use; the null result passes on the exception that
  // was set.
  PyTypeObject* type = class_type(ClassId::Diagnostics);
  if (type == nullptr) return nullptr;
  // Only == and != are supported, and only against a Diagnostics or a subtype. Anything else gives
  // NotImplemented, so Python tries the reflected operation, and ordering comparisons raise
  // TypeError.
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, type)) Py_RETURN_NOTIMPLEMENTED;
  const bool equal = diagnostics(self) == diagnostics(other);
  // Example: for != with equal values, (op == Py_EQ) is false, which differs from equal = true, so
  // the answer is False.
  return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
}

// SipHash-1-3 under zero keys over the fields in declaration order, so equal objects hash
// equal in every process: the flag as one byte, then each list as its length (4 bytes,
// little-endian) followed by its texts, each closed by a byte 0xFF.
Py_hash_t hash(PyObject* self) {
  const DiagnosticsValue& d = diagnostics(self);
  util::SipHasher13 hasher;
  const std::byte flag{static_cast<unsigned char>(d.os_readable ? 1 : 0)};
  hasher.write(std::span(&flag, 1));
  // Writing each list's length first keeps the lists apart, so sources ['a'] with empty fallbacks
  // hashes differently from empty sources with fallbacks ['a'].
  for (const std::vector<std::string>* list : {&d.sources, &d.fallbacks, &d.rejected}) {
    hasher.write_u32_le(static_cast<std::uint32_t>(list->size()));
    for (const std::string& text : *list) hasher.write_text(text);
  }
  return util::python_hash32(hasher.finish());
}

// Diagnostics(os_readable=True, sources=['GSettings'], fallbacks=[], rejected=[]), each list
// as the interpreter writes a list of str.
PyObject* repr(PyObject* self) {
  return guarded<nullptr>([&]() -> PyObject* {
    const DiagnosticsValue& d = diagnostics(self);
    // Each list's text can fail, giving an empty optional; the first failure ends the repr with
    // null.
    auto sources = repr_text_list(d.sources);
    if (!sources) return nullptr;
    auto fallbacks = repr_text_list(d.fallbacks);
    if (!fallbacks) return nullptr;
    auto rejected = repr_text_list(d.rejected);
    if (!rejected) return nullptr;
    return new_text(std::format("Diagnostics(os_readable={}, sources={}, fallbacks={}, rejected={})",
                                d.os_readable ? "True" : "False", *sources, *fallbacks, *rejected));
  });
}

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

// Each instance has the size of the object header plus the stored value, and no per-item part.
PyType_Spec spec = {
    "corvane.Diagnostics",
    static_cast<int>(sizeof(Holder<DiagnosticsValue>)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

PyType_Spec& diagnostics_spec() { return spec; }

DiagnosticsValue DiagnosticsValue::of(const ProxyConfig& config, bool os_readable) {
  // The rejected texts come from collect_rejected; sources and fallbacks are then filled in order
  // from the config, each converted through to_string.
  DiagnosticsValue value{.os_readable = os_readable, .sources = {}, .fallbacks = {}, .rejected = collect_rejected(config)};
  value.sources.reserve(config.sources.size());
  for (const SourceEntry& entry : config.sources) value.sources.push_back(to_string(entry.source));
  value.fallbacks.reserve(config.fallbacks.size());
  for (Source source : config.fallbacks) value.fallbacks.push_back(to_string(source));
  return value;
}

PyObject* new_diagnostics(DiagnosticsValue value) { return create_object(ClassId::Diagnostics, std::move(value)); }

}  // namespace corvane::py
