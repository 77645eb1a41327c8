#include "watcher.h"

#include "args.h"
#include "classes.h"
#include "entry.h"
#include "exception.h"

namespace corvane::py {

namespace {

constexpr const char* kDoc = "A running watch. Use it as a context manager, or call `close()`.";

constexpr const char* kCurrentDoc =
    "current($self)\n--\n\n"
    "The latest configuration, layered with the environment captured at the start. In a\n"
    "child of `fork` it raises with `code` `ERR_FORKED`.";

constexpr const char* kCloseDoc =
    "close($self)\n--\n\n"
    "Stop watching and wait for the watch thread. Safe to call more than once, and from\n"
    "`on_change`.";

constexpr const char* kEnterDoc = "__enter__($self)\n--\n\n";
constexpr const char* kExitDoc = "__exit__($self, *_exc)\n--\n\n";

constexpr Signature kExitSignature{.callable = "Watcher.__exit__()", .parameters = {}, .varargs = true};

PyObject* current(PyObject*, PyObject*) { return raise_not_built("Watcher.current()"); }

PyObject* close(PyObject*, PyObject*) { return raise_not_built("Watcher.close()"); }

PyObject* enter(PyObject* self, PyObject*) { return Py_NewRef(self); }

PyObject* exit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<nullptr>([&]() -> PyObject* {
    if (!bind(kExitSignature, args, nargs, kwnames, {})) return nullptr;
    return raise_not_built("Watcher.__exit__()");
  });
}

PyObject* repr(PyObject*) { return raise_not_built("repr() of a Watcher"); }

// The watcher holds no Python object yet, so there is nothing to visit or to clear.
int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int clear(PyObject*) { return 0; }

PyMethodDef methods[] = {
    {"current", method(&current), METH_NOARGS, kCurrentDoc},
    {"close", method(&close), METH_NOARGS, kCloseDoc},
    {"__enter__", method(&enter), METH_NOARGS, kEnterDoc},
    {"__exit__", method(&exit), METH_FASTCALL | METH_KEYWORDS, kExitDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, slot(&dealloc<WatcherValue>)},
    {Py_tp_methods, methods},
    {Py_tp_repr, slot(&repr)},
    {Py_tp_traverse, slot(&traverse)},
    {Py_tp_clear, slot(&clear)},
    {0, nullptr},
};

PyType_Spec spec = {
    "corvane.Watcher",
    static_cast<int>(sizeof(Holder<WatcherValue>)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_HAVE_GC,
    slots,
};

}  // namespace

PyType_Spec& watcher_spec() { return spec; }

}  // namespace corvane::py
