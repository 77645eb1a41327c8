/*
 * The module function read: binds env and precedence, builds ReadOptions from them, reads the
 * system once with the interpreter detached, layers the environment over the result and returns a
 * new snapshot. Argument failures return null with the exception already set; a system failure is
 * raised as CorvaneError.
 */
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "args.h"
#include "detach.h"
#include "entry.h"
#include "exception.h"
#include "functions.h"
#include "read_config.h"
#include "read_options.h"
#include "snapshot.h"
#include "system_env.h"

namespace corvane::py {

namespace {

constexpr const char* kDoc =
    "read(*, env=None, precedence=None)\n--\n\n"
    "Read the OS settings and the environment once.\n"
    "\n"
    "`env` is the mapping to read `*_proxy` from; when omitted, the process environment\n"
    "(which also holds what `os.putenv` or C code set, unlike `os.environ`). `precedence`\n"
    "is `\"before-system\"` (the default), `\"after-system\"` or `\"ignore\"`.";

constexpr Parameter kParameters[] = {{.name = "env"}, {.name = "precedence"}};
constexpr Signature kSignature{.callable = "read()", .parameters = kParameters};

PyObject* read(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<nullptr>([&]() -> PyObject* {
    std::array<PyObject*, std::size(kParameters)> bound{};
    // A parameter that was not passed stays null in bound.
    if (!py::bind(kSignature, args, nargs, kwnames, bound)) return nullptr;
    std::optional<std::string> precedence;
    // precedence is converted to text before env is parsed, so a non-text precedence fails first.
    if (bound[1] != nullptr) {
      precedence = to_text(bound[1], "precedence");
      if (!precedence) return nullptr;
    }
    std::optional<ReadOptions> options = parse_read_options(bound[0], precedence);
    if (!options) return nullptr;
    // The system readers consult this copy only, whatever `env` and `precedence` say.
    const SystemEnv system_env = SystemEnv::capture();
    // read_config touches no Python object, so the OS is read with the interpreter detached and
    // other threads can run meanwhile.
    auto reading = detached([&] { return read_config(system_env); });
    if (!reading) return raise(reading.error());
    // With precedence "ignore", options.env is empty and the system configuration comes back
    // unchanged.
    ProxyConfig config = ReadOptions::apply(*options, std::move(reading->config));
    return new_snapshot(SnapshotValue{std::move(config), reading->os_readable});
  });
}

PyMethodDef definition = {"read", method(&read), METH_FASTCALL | METH_KEYWORDS, kDoc};

}  // namespace

PyMethodDef& read_function() { return definition; }

}  // namespace corvane::py
