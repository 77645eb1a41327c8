// The class PacPolicy: builds a PAC policy from keyword arguments, compares and shows it.
#include "pac/pac_policy.h"

#include <array>

#include "args.h"
#include "classes.h"
#include "entry.h"
#include "exception.h"
#include "text.h"

namespace corvane::py {

namespace {

constexpr const char* kDoc =
    "PacPolicy(*, my_ip_address=None, resolve_dns=None, allow_internal_addresses=None, "
    "utc_offset_seconds=None, timeout=None)\n--\n\n"
    "What QuickJS runs a script under; each argument left out keeps its default.";

// convert reads bound[i] by position in this array, so a new parameter needs the same index in
// both places.
constexpr Parameter kParameters[] = {
    {.name = "my_ip_address"},      {.name = "resolve_dns"}, {.name = "allow_internal_addresses"},
    {.name = "utc_offset_seconds"}, {.name = "timeout"},
};
constexpr Signature kSignature{.callable = "PacPolicy.__new__()", .parameters = kParameters};

// Converts the bound arguments in the order of the signature; false with the failure set.
bool convert(const std::array<PyObject*, std::size(kParameters)>& bound, PacPolicyRequest& request) {
  // A null slot means the keyword was not given, so the request field keeps its default. The field
  // is tested after the assignment, so an empty result from a to_* helper, which leaves the
  // failure set, turns into false.
  if (bound[0] != nullptr && !(request.my_ip_address = to_text(bound[0], "my_ip_address"))) return false;
  if (bound[1] != nullptr && !(request.resolve_dns = to_bool(bound[1], "resolve_dns"))) return false;
  if (bound[2] != nullptr && !(request.allow_internal_addresses = to_bool(bound[2], "allow_internal_addresses"))) {
    return false;
  }
  if (bound[3] != nullptr && !(request.utc_offset_seconds = to_int32(bound[3], "utc_offset_seconds"))) return false;
  if (bound[4] != nullptr && !(request.timeout_seconds = to_double(bound[4], "timeout"))) return false;
  return true;
}

PyObject* pac_policy_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<nullptr>([&]() -> PyObject* {
    std::array<PyObject*, std::size(kParameters)> bound{};
    // Holds the keyword values while the conversions below run code of theirs.
    KeptKeywords kept;
    if (!bind(kSignature, args, kwargs, bound, kept)) return nullptr;
    PacPolicyRequest request;
    if (!convert(bound, request)) return nullptr;
    auto policy = build_pac_policy(request);
    // A request that converts but that build_pac_policy rejects becomes CorvaneError with
    // ERR_INVALID_ARG_VALUE and the builder's message.
    if (!policy) return raise(BindingError{std::move(policy.error()), ERR_INVALID_ARG_VALUE});
    return make_instance(type, std::move(*policy));
  });
}

// Equality of all fields; every other operator, and any other type, is NotImplemented.
PyObject* richcompare(PyObject* self, PyObject* other, int op) {
  // NotImplemented lets Python try the reflected operation and then fall back to identity for ==
  // and !=, or to TypeError for ordering.
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Py_TYPE(self))) Py_RETURN_NOTIMPLEMENTED;
  const bool equal = value_of<PacPolicy>(self) == value_of<PacPolicy>(other);
  // Py_NE inverts the result: with equal values and Py_NE, `equal == false` is false, so False is
  // returned.
  return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

PyObject* repr(PyObject* self) {
  // guarded turns a bad_alloc from building the string into MemoryError.
  return guarded<nullptr>([&] { return new_text("<" + debug_string(value_of<PacPolicy>(self)) + ">"); });
}

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, slot(&pac_policy_new)},
    {Py_tp_dealloc, slot(&dealloc<PacPolicy>)},
    {Py_tp_richcompare, slot(&richcompare)},
    {Py_tp_repr, slot(&repr)},
    {0, nullptr},
};

// Each instance is sized to hold a Holder<PacPolicy>, which value_of reads back in richcompare and
// repr.
PyType_Spec spec = {
    "corvane.PacPolicy",
    static_cast<int>(sizeof(Holder<PacPolicy>)),
    0,
    Py_TPFLAGS_DEFAULT,
    slots,
};

}  // namespace

PyType_Spec& pac_policy_spec() { return spec; }

}  // namespace corvane::py
