/*
 * Implements the module function watch(). It binds the arguments, refuses subinterpreters,
 * converts precedence and poll_interval, and checks that on_change is callable. It then builds the
 * read options once and starts the system watch through start_watch outside the interpreter. The
 * ReadOptions and the CallbackCell are shared between the OnChange call and the new Watcher, and
 * if making the Watcher fails the started core is stopped at once.
 */
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "args.h"
#include "callback_cell.h"
#include "detach.h"
#include "duration_seconds.h"
#include "entry.h"
#include "exception.h"
#include "functions.h"
#include "on_change.h"
#include "read_options.h"
#include "system_env.h"
#include "system_watch.h"
#include "watch_start.h"
#include "watcher.h"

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

constexpr std::string_view kMainInterpreterOnly =
    "watch() runs only in the main interpreter; read() and route() work in this one too";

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
    if (!py::bind(kSignature, args, nargs, kwnames, bound)) return nullptr;
    // The callback thread attaches to the main interpreter, and a subinterpreter may be
    // destroyed while its watch runs; so on_change can only belong to the main one.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
      return raise(BindingError{.message = std::string(kMainInterpreterOnly), .code = ERR_CORVANE});
    }
    // These conversions run before the callable check, so a wrong type for precedence or
    // poll_interval is raised before a non-callable on_change.
    std::optional<std::string> precedence;
    if (bound[2] != nullptr) {
      precedence = to_text(bound[2], "precedence");
      if (!precedence) return nullptr;
    }
    std::optional<double> poll_seconds;
    if (bound[3] != nullptr) {
      poll_seconds = to_double(bound[3], "poll_interval");
      if (!poll_seconds) return nullptr;
    }
    PyObject* callable = bound[0];
    if (PyCallable_Check(callable) == 0) return raise_type_error("on_change must be callable");

    // The options are parsed once here, reading the process environment now when env is not given;
    // every later change applies this same layer.
    std::optional<ReadOptions> parsed = parse_read_options(bound[1], precedence);
    if (!parsed) return nullptr;
    // The options are shared and const: OnChange and the Watcher hold the same object, and nothing
    // changes it afterwards.
    auto options = std::make_shared<const ReadOptions>(std::move(*parsed));

    std::optional<std::chrono::nanoseconds> poll_interval;
    if (poll_seconds) {
      auto duration = duration_from_seconds(*poll_seconds);
      // A failure raises ValueError with the duration's own message after a "poll_interval: "
      // prefix.
      if (!duration) return raise_value_error(std::string("poll_interval: ") + std::string(duration.error()));
      poll_interval = to_nanoseconds(*duration);
    }

    auto callback = std::make_shared<CallbackCell>(callable);
    // The environment is captured on the calling thread, before the interpreter is given up for
    // the start.
    const SystemEnv system_env = SystemEnv::capture();
    OnChangeCall on_change = OnChange(callback, options);
    // on_change is moved into start_watch; after this, only callback and options still reach its
    // parts from here.
    auto started = detached(
        [&] { return start_watch(start_system_watch, poll_interval, system_env, std::move(on_change)); });
    if (!started) return raise(started.error());

    // The core is copied here because started->core is moved into the WatcherValue below, and
    // stop() must still be reachable if new_watcher fails.
    std::shared_ptr<WatcherCore> core = started->core;
    // The Watcher records the process id at creation, the shared options, the callback cell, the
    // core, and whether the OS store could be read.
    PyObject* watcher = new_watcher(WatcherValue{getpid(), options, callback, std::move(started->core),
                                                 started->os_readable});
    // Without a Watcher nobody could ever stop the watch.
    if (watcher == nullptr) core->stop();
    return watcher;
  });
}

// The function is registered with the fast-call convention with keyword names, which bind expects.
PyMethodDef definition = {"watch", method(&watch), METH_FASTCALL | METH_KEYWORDS, kDoc};

}  // namespace

PyMethodDef& watch_function() { return definition; }

}  // namespace corvane::py
