#include <array>

#include "args.h"
#include "entry.h"
#include "exception.h"
#include "functions.h"

namespace corvane::py {

namespace {

constexpr const char* kDoc =
    "watch(on_change, *, env=None, precedence=None, poll_interval=None)\n--\n\n"
    "Watch the OS settings, calling `on_change(err, snapshot)` after each change on a thread\n"
    "of the watcher's own. A watch that stops on its own calls it a last time with\n"
    "`ERR_CORVANE`.\n"
    "\n"
    "`env` and `precedence` are as for `read()`, captured once. `poll_interval` (seconds)\n"
    "also re-reads on that interval; it is required where the OS gives no change notification\n"
    "(a Flatpak or Snap sandbox, iOS, Android below API 26 or where in-memory code loading is\n"
    "refused, or a Linux session without a D-Bus session bus). Anything under 0.2, zero\n"
    "included, is raised to 0.2; `None` turns the timer off. A negative, infinite or NaN\n"
    "value raises `ValueError`, and an `on_change` that is not callable `TypeError`.\n"
    "`on_change` can run before this returns.";

constexpr Parameter kParameters[] = {
    {.name = "on_change", .positional = true, .required = true},
    {.name = "env"},
    {.name = "precedence"},
    {.name = "poll_interval"},
};
constexpr Signature kSignature{.callable = "watch()", .parameters = kParameters};

PyObject* watch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<nullptr>([&]() -> PyObject* {
    std::array<PyObject*, std::size(kParameters)> bound{};
    if (!bind(kSignature, args, nargs, kwnames, bound)) return nullptr;
    if (bound[2] != nullptr && !to_text(bound[2], "precedence")) return nullptr;
    if (bound[3] != nullptr && !to_double(bound[3], "poll_interval")) return nullptr;
    return raise_not_built("watch()");
  });
}

PyMethodDef definition = {"watch", method(&watch), METH_FASTCALL | METH_KEYWORDS, kDoc};

}  // namespace

PyMethodDef& watch_function() { return definition; }

}  // namespace corvane::py
