#include <array>

#include "args.h"
#include "entry.h"
#include "exception.h"
#include "functions.h"

namespace corvane::py {

namespace {

constexpr const char* kDoc =
    "read(*, env=None, precedence=None)\n--\n\n"
    "Read the OS settings and the environment once.\n"
    "\n"
    "`env` is the mapping to read `*_proxy` from, `os.environ` when omitted. `precedence`\n"
    "is `\"before-system\"` (the default), `\"after-system\"` or `\"ignore\"`.";

constexpr Parameter kParameters[] = {{.name = "env"}, {.name = "precedence"}};
constexpr Signature kSignature{.callable = "read()", .parameters = kParameters};

PyObject* read(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<nullptr>([&]() -> PyObject* {
    std::array<PyObject*, std::size(kParameters)> bound{};
    if (!bind(kSignature, args, nargs, kwnames, bound)) return nullptr;
    if (bound[1] != nullptr && !to_text(bound[1], "precedence")) return nullptr;
    return raise_not_built("read()");
  });
}

PyMethodDef definition = {"read", method(&read), METH_FASTCALL | METH_KEYWORDS, kDoc};

}  // namespace

PyMethodDef& read_function() { return definition; }

}  // namespace corvane::py
