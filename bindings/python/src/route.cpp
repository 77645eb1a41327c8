#include "route.h"

#include "classes.h"
#include "entry.h"
#include "exception.h"
#include "text.h"

namespace corvane::py {

namespace {

constexpr const char* kDoc =
    "Where a request to one URL goes: `kind`, the one field that kind carries, and the engine\n"
    "that answered it.\n"
    "\n"
    "`kind` is `\"steps\"`, `\"pac\"`, `\"pac-inline\"` or `\"wpad\"`. `steps` holds `\"direct\"` or\n"
    "proxy URLs with their credentials, so do not log it. `engine` is `\"none\"`, `\"native\"`\n"
    "or `\"quickjs\"`.";

const RouteValue& route(PyObject* self) { return value_of<RouteValue>(self); }

PyObject* get_kind(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_text(route(self).kind); });
}

PyObject* get_steps(PyObject* self, void*) {
  return guarded<nullptr>([&]() -> PyObject* {
    const auto& steps = route(self).steps;
    if (!steps) Py_RETURN_NONE;
    return new_text_list(*steps);
  });
}

PyObject* get_pac_url(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_optional_text(route(self).pac_url); });
}

PyObject* get_script(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_optional_text(route(self).script); });
}

PyObject* get_engine(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_text(route(self).engine); });
}

PyObject* richcompare(PyObject*, PyObject*, int) { return raise_not_built("comparing Route objects"); }

Py_hash_t hash(PyObject*) {
  raise_not_built("hashing a Route");
  return -1;
}

PyObject* repr(PyObject*) { return raise_not_built("repr() of a Route"); }

PyGetSetDef getters[] = {
    {"kind", get_kind, nullptr, nullptr, nullptr},
    {"steps", get_steps, nullptr, nullptr, nullptr},
    {"pac_url", get_pac_url, nullptr, nullptr, nullptr},
    {"script", get_script, nullptr, nullptr, nullptr},
    {"engine", get_engine, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, slot(&dealloc<RouteValue>)},
    {Py_tp_getset, getters},
    {Py_tp_richcompare, slot(&richcompare)},
    {Py_tp_hash, slot(&hash)},
    {Py_tp_repr, slot(&repr)},
    {0, nullptr},
};

PyType_Spec spec = {
    "corvane.Route",
    static_cast<int>(sizeof(Holder<RouteValue>)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

PyType_Spec& route_spec() { return spec; }

}  // namespace corvane::py
