/*
 * Defines the Python class Watcher around a WatcherValue. Each method first compares the calling
 * process with the one recorded at watch(): a forked child raises, reports "forked" and stops
 * nothing. close() and __exit__ share close_watcher, which closes the core and then empties the
 * callback cell. dealloc only calls stop(), which never waits. The garbage collector reaches
 * on_change through traverse and clear.
 */
#include "watcher.h"

#include <unistd.h>

#include <format>
#include <utility>

#include "args.h"
#include "classes.h"
#include "detach.h"
#include "entry.h"
#include "exception.h"
#include "snapshot.h"
#include "text.h"

namespace corvane::py {

namespace {

constexpr const char* kDoc = "A running watch. Use it as a context manager, or call `close()`.";

constexpr const char* kCurrentDoc =
    "current($self)\n--\n\n"
    "The latest configuration, layered with the environment captured at the start. In a\n"
    "child of `fork` it raises with `code` `ERR_FORKED`.";

constexpr const char* kCloseDoc =
    "close($self)\n--\n\n"
    "Stop watching and wait for the watch thread, and so for an `on_change` call that is\n"
    "running: an `on_change` that waits for the thread calling `close()` never returns.\n"
    "Safe to call more than once, and from `on_change` (it then returns at once).";

constexpr const char* kEnterDoc = "__enter__($self)\n--\n\n";
constexpr const char* kExitDoc = "__exit__($self, *_exc)\n--\n\n";

// No named parameters but any number of positional ones, so the exception triple of a with block
// is accepted and ignored.
constexpr Signature kExitSignature{.callable = "Watcher.__exit__()", .parameters = {}, .varargs = true};

WatcherValue& watcher_value(PyObject* self) { return value_of<WatcherValue>(self); }

// In a child of fork, getpid() differs from the pid recorded by watch(), so this is false there.
bool in_owner_process(const WatcherValue& watcher) { return getpid() == watcher.pid; }

PyObject* current(PyObject* self, PyObject*) {
  return guarded<nullptr>([&]() -> PyObject* {
    const WatcherValue& watcher = watcher_value(self);
    if (!in_owner_process(watcher)) {
      return raise(BindingError{"the watcher belongs to the parent process", ERR_FORKED});
    }
    // os_readable is passed through, so a watch that found no OS store gives the empty
    // configuration rather than an error.
    auto config = watcher.core->current(watcher.os_readable);
    if (!config) return raise(config.error());
    // The configuration is layered with the read options the watcher holds before it becomes a
    // snapshot.
    return new_snapshot(SnapshotValue{ReadOptions::apply(*watcher.options, std::move(*config)), watcher.os_readable});
  });
}

// close() and __exit__: stop the watch (in the process that started it only), then let go
// of on_change in every case.
void close_watcher(const WatcherValue& watcher) {
  if (in_owner_process(watcher)) {
    // WatcherCore::close() may block until the callback thread ends, and it runs inside
    // detached().
    detached([&] { watcher.core->close(); });
  }
  // This runs even in a forked child, so every process lets go of its reference to on_change.
  watcher.callback->empty();
}

PyObject* close(PyObject* self, PyObject*) {
  return guarded<nullptr>([&]() -> PyObject* {
    close_watcher(watcher_value(self));
    Py_RETURN_NONE;
  });
}

PyObject* enter(PyObject* self, PyObject*) { return Py_NewRef(self); }

PyObject* exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<nullptr>([&]() -> PyObject* {
    if (!bind(kExitSignature, args, nargs, kwnames, {})) return nullptr;
    close_watcher(watcher_value(self));
    Py_RETURN_NONE;
  });
}

PyObject* repr(PyObject* self) {
  return guarded<nullptr>([&] {
    const WatcherValue& watcher = watcher_value(self);
    // The fork check comes first, because in a child the core's closed flag describes the parent's
    // watch.
    const char* state = !in_owner_process(watcher) ? "forked" : watcher.core->is_closed() ? "closed" : "open";
    return new_text(std::format("<Watcher {}>", state));
  });
}

int traverse(PyObject* self, visitproc visit, void* arg) {
  // An instance of a heap type holds a reference to its type, which dealloc releases last.
  Py_VISIT(Py_TYPE(self));
  const WatcherValue& watcher = watcher_value(self);
  // Only the callback cell can hold Python objects that form a cycle with the Watcher.
  return watcher.callback ? watcher.callback->traverse(visit, arg) : 0;
}

// Only lets go of on_change: the callback thread then ends at its next delivery.
int clear(PyObject* self) {
  const WatcherValue& watcher = watcher_value(self);
  if (watcher.callback) watcher.callback->try_empty();
  return 0;
}

// Never waits for the callback thread, nor for a close() in progress; in a child of fork
// it stops nothing, as the watch belongs to the parent.
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Untracked first, so the collector never traverses an object whose value is being destroyed.
  PyObject_GC_UnTrack(self);
  WatcherValue& watcher = watcher_value(self);
  // stop() rather than close(): dealloc never joins the callback thread, which may still be
  // finishing a delivery.
  if (in_owner_process(watcher)) watcher.core->stop();
  // Explicit destruction, as the value lives inside the Holder storage. Only shared_ptrs are
  // released, so the core lives on while the callback thread holds it.
  watcher.~WatcherValue();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  // The memory is freed through the type's own tp_free slot. The type reference is dropped only
  // afterwards, since the slot is read from it.
  free_slot(self);
  Py_DECREF(type);
}

PyMethodDef methods[] = {
    {"current", method(&current), METH_NOARGS, kCurrentDoc},
    {"close", method(&close), METH_NOARGS, kCloseDoc},
    {"__enter__", method(&enter), METH_NOARGS, kEnterDoc},
    {"__exit__", method(&exit), METH_FASTCALL | METH_KEYWORDS, kExitDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, slot(&dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_repr, slot(&repr)},
    {Py_tp_traverse, slot(&traverse)},
    {Py_tp_clear, slot(&clear)},
    {0, nullptr},
};

// Instances come only from new_watcher, and HAVE_GC is what makes the traverse and clear slots
// take effect.
PyType_Spec spec = {
    "corvane.Watcher",
    static_cast<int>(sizeof(Holder<WatcherValue>)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_HAVE_GC,
    slots,
};

}  // namespace

PyType_Spec& watcher_spec() { return spec; }

PyObject* new_watcher(WatcherValue value) { return create_object(ClassId::Watcher, std::move(value)); }

}  // namespace corvane::py
