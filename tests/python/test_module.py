"""The module's shape: names, exception, class shells, argument binding, exports."""

import ast
import ctypes
import inspect
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import types

import pytest

import corvane

PUBLIC = ["CorvaneError", "Route", "PacPolicy", "Diagnostics", "Snapshot", "Watcher", "read", "watch"]
CLASSES = [corvane.Route, corvane.PacPolicy, corvane.Diagnostics, corvane.Snapshot, corvane.Watcher]
# Classes that only the module itself can make.
MODULE_MADE = [corvane.Route, corvane.Diagnostics, corvane.Snapshot, corvane.Watcher]

TPFLAGS_BASETYPE = 1 << 10
TPFLAGS_HAVE_GC = 1 << 14


def run_python(code: str, *options: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, *options, "-c", code], capture_output=True, text=True, timeout=60, check=False
    )


# ---------------------------------------------------------------------------------------
# Names


def test_all_lists_the_public_names_in_order():
    assert corvane.__all__ == PUBLIC
    assert type(corvane.__all__) is list


def test_module_holds_nothing_beyond_the_public_names():
    own = {name for name in vars(corvane) if not (name.startswith("__") and name.endswith("__"))}
    assert own == set(PUBLIC)
    assert not hasattr(corvane, "_finalizing")


def test_module_doc_is_empty():
    assert corvane.__doc__ == ""


def test_exit_hook_is_registered_with_atexit_and_returns_none():
    # Catch what the module hands to atexit.register during a fresh import.
    code = """
import atexit
seen = []
real = atexit.register
def spy(f, *a, **k):
    seen.append(f)
    return real(f, *a, **k)
atexit.register = spy
import corvane
(hook,) = seen
print(hook.__name__, hook.__self__ is corvane, hook.__module__, repr(hook()), hook.__text_signature__)
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["_finalizing", "True", "corvane", "None", "()"]


@pytest.mark.parametrize("function", [corvane.read, corvane.watch])
def test_functions_are_bound_to_the_module(function):
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__self__ is corvane
    assert function.__module__ == "corvane"


# ---------------------------------------------------------------------------------------
# CorvaneError


def test_corvane_error_class():
    error = corvane.CorvaneError
    assert error.__mro__ == (error, Exception, BaseException, object)
    assert error.__doc__ == "A failure; `code` names it, as `ERR_INVALID_URL` or `ERR_WATCHER_CLOSED`."
    assert error.__module__ == "corvane"
    assert error.__qualname__ == "CorvaneError"
    assert "code" not in vars(error)


def test_corvane_error_made_by_hand_has_no_code():
    error = corvane.CorvaneError("x")
    assert error.args == ("x",)
    assert not hasattr(error, "code")


def test_raised_corvane_error_has_one_argument_and_a_code():
    with pytest.raises(corvane.CorvaneError) as raised:
        corvane.PacPolicy(timeout=0)
    message = "timeout 0 is not a positive number of seconds"
    assert raised.value.args == (message,)
    assert str(raised.value) == message
    assert raised.value.code == "ERR_INVALID_ARG_VALUE"


# ---------------------------------------------------------------------------------------
# Class shells


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_identity(cls):
    assert cls.__module__ == "corvane"
    assert cls.__bases__ == (object,)
    assert cls.__dictoffset__ == 0
    assert cls.__weakrefoffset__ == 0
    assert not cls.__flags__ & TPFLAGS_BASETYPE


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", MODULE_MADE, ids=lambda c: c.__name__)
def test_class_cannot_be_instantiated(cls):
    with pytest.raises(TypeError, match="cannot create"):
        cls()


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_only_watcher_takes_part_in_garbage_collection(cls):
    assert bool(cls.__flags__ & TPFLAGS_HAVE_GC) == (cls is corvane.Watcher)


@pytest.mark.parametrize(
    ("cls", "compares", "hashes"),
    [
        (corvane.Route, True, True),
        (corvane.PacPolicy, True, False),
        (corvane.Diagnostics, True, True),
        (corvane.Snapshot, False, True),
        (corvane.Watcher, False, True),
    ],
    ids=lambda v: getattr(v, "__name__", str(v)),
)
def test_comparison_and_hash_slots(cls, compares, hashes):
    # A class without its own comparison compares and hashes by identity, as object does.
    assert ("__eq__" in vars(cls)) == compares
    if not hashes:
        assert cls.__hash__ is None
    elif compares:
        assert "__hash__" in vars(cls) and cls.__hash__ is not None
    else:
        assert cls.__hash__ is object.__hash__


ROUTE_DOC = (
    "Where a request to one URL goes: `kind`, the one field that kind carries, and the engine\n"
    "that answered it.\n\n"
    '`kind` is `"steps"`, `"pac"`, `"pac-inline"` or `"wpad"`. `steps` holds `"direct"` or\n'
    'proxy URLs with their credentials, so do not log it. `engine` is `"none"`, `"native"`\n'
    'or `"quickjs"`.'
)


@pytest.mark.parametrize(
    ("cls", "doc"),
    [
        (corvane.Route, ROUTE_DOC),
        (corvane.PacPolicy, "What QuickJS runs a script under; each argument left out keeps its default."),
        (corvane.Diagnostics, "Where a snapshot's answer came from, without the proxy addresses or credentials."),
        (corvane.Snapshot, "One reading of the proxy configuration."),
        (corvane.Watcher, "A running watch. Use it as a context manager, or call `close()`."),
    ],
    ids=lambda v: getattr(v, "__name__", "doc"),
)
def test_class_documentation(cls, doc):
    assert cls.__doc__ == doc


def getters(cls):
    return [name for name, value in vars(cls).items() if isinstance(value, types.GetSetDescriptorType)]


def test_route_getters_in_order_without_documentation():
    assert getters(corvane.Route) == ["kind", "steps", "pac_url", "script", "engine"]
    for name in getters(corvane.Route):
        assert vars(corvane.Route)[name].__doc__ is None


def test_diagnostics_getters_in_order_with_documentation():
    docs = {name: vars(corvane.Diagnostics)[name].__doc__ for name in getters(corvane.Diagnostics)}
    assert list(docs) == ["os_readable", "sources", "fallbacks", "rejected"]
    assert docs == {
        "os_readable": "Whether the OS had proxy settings to read.",
        "sources": "The sources that produced a configuration, highest precedence first.",
        "fallbacks": "Sources that could not be read and were left out.",
        "rejected": "Values the sources held but the snapshot dropped (settings that silently stopped\n"
        'applying), each as `"<kind> from <source>: <value>"`, credentials masked.',
    }


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_methods_of_each_class(cls):
    expected = {
        corvane.Snapshot: ["route", "to_dict", "diagnostics"],
        corvane.Watcher: ["current", "close", "__enter__", "__exit__"],
    }.get(cls, [])
    methods = [name for name, value in vars(cls).items() if isinstance(value, types.MethodDescriptorType)]
    assert methods == expected


SNAPSHOT_ROUTE_DOC = (
    "The route for `url`. `pac` names who runs a PAC configuration: `\"none\"` (the\n"
    'default), `"native"`, `"quickjs"` or `"auto"`, with `script`, `wpad` and `policy` as\n'
    "the stub file describes. The GIL is released while an engine downloads or runs a\n"
    "script. A URL with no host (`mailto:`, `file:`, `data:`) is `[\"direct\"]` under every\n"
    "choice."
)
WATCH_DOC = (
    "Watch the OS settings, calling `on_change(err, snapshot)` after each change on a thread\n"
    "of the watcher's own. A watch that stops on its own calls it a last time with\n"
    "`ERR_CORVANE`.\n\n"
    "`env` and `precedence` are as for `read()`, captured once. `poll_interval` (seconds)\n"
    "also re-reads on that interval; it is required where the OS gives no change notification\n"
    "(a Flatpak or Snap sandbox, iOS, Android below API 26 or where in-memory code loading is\n"
    "refused, or a Linux session without a D-Bus session bus). Anything under 0.2, zero\n"
    "included, is raised to 0.2; `None` turns the timer off. A negative, infinite or NaN\n"
    "value raises `ValueError`, and an `on_change` that is not callable `TypeError`.\n"
    "`on_change` can run before this returns."
)
READ_DOC = (
    "Read the OS settings and the environment once.\n\n"
    "`env` is the mapping to read `*_proxy` from; when omitted, the process environment\n"
    "(which also holds what `os.putenv` or C code set, unlike `os.environ`). `precedence`\n"
    'is `"before-system"` (the default), `"after-system"` or `"ignore"`.'
)


@pytest.mark.parametrize(
    ("callable_", "text_signature", "doc", "signature"),
    [
        (corvane.read, "(*, env=None, precedence=None)", READ_DOC, "(*, env=None, precedence=None)"),
        (
            corvane.watch,
            "(on_change, *, env=None, precedence=None, poll_interval=None)",
            WATCH_DOC,
            "(on_change, *, env=None, precedence=None, poll_interval=None)",
        ),
        (
            corvane.PacPolicy,
            "(*, my_ip_address=None, resolve_dns=None, allow_internal_addresses=None, "
            "utc_offset_seconds=None, timeout=None)",
            "What QuickJS runs a script under; each argument left out keeps its default.",
            "(*, my_ip_address=None, resolve_dns=None, allow_internal_addresses=None, "
            "utc_offset_seconds=None, timeout=None)",
        ),
        (
            corvane.Snapshot.route,
            "($self, url, *, pac=None, script=None, wpad=False, policy=None)",
            SNAPSHOT_ROUTE_DOC,
            "(self, /, url, *, pac=None, script=None, wpad=False, policy=None)",
        ),
        (
            corvane.Snapshot.to_dict,
            "($self)",
            "The whole configuration as plain dicts and lists, the stub file describes the\n"
            "shape. A proxy's password, and one in a PAC URL, is in it as the value.",
            "(self, /)",
        ),
        (corvane.Snapshot.diagnostics, "($self)", "Which sources the snapshot came from.", "(self, /)"),
        (
            corvane.Watcher.current,
            "($self)",
            "The latest configuration, layered with the environment captured at the start. In a\n"
            "child of `fork` it raises with `code` `ERR_FORKED`.",
            "(self, /)",
        ),
        (
            corvane.Watcher.close,
            "($self)",
            "Stop watching and wait for the watch thread, and so for an `on_change` call that is\n"
            "running: an `on_change` that waits for the thread calling `close()` never returns.\n"
            "Safe to call more than once, and from `on_change` (it then returns at once).",
            "(self, /)",
        ),
        (corvane.Watcher.__enter__, "($self)", None, "(self, /)"),
        (corvane.Watcher.__exit__, "($self, *_exc)", None, "(self, /, *_exc)"),
    ],
    ids=lambda v: getattr(v, "__qualname__", None),
)
def test_signatures_and_documentation(callable_, text_signature, doc, signature):
    assert callable_.__text_signature__ == text_signature
    # The interpreter answers None for a documentation text that is empty after the signature.
    assert callable_.__doc__ == doc
    assert str(inspect.signature(callable_)) == signature


# ---------------------------------------------------------------------------------------
# Argument binding


def noop(*_args):
    pass


@pytest.mark.parametrize(
    ("call", "exception", "message", "notes"),
    [
        (lambda: corvane.read(1), TypeError, "read() takes 0 positional arguments but 1 was given", None),
        (lambda: corvane.read(1, 2), TypeError, "read() takes 0 positional arguments but 2 were given", None),
        (lambda: corvane.read(foo=1), TypeError, "read() got an unexpected keyword argument 'foo'", None),
        (
            lambda: corvane.read(env=None, ENV=None),
            TypeError,
            "read() got an unexpected keyword argument 'ENV'",
            None,
        ),
        (lambda: corvane.watch(), TypeError, "watch() missing 1 required positional argument: 'on_change'", None),
        (
            lambda: corvane.watch(env={}),
            TypeError,
            "watch() missing 1 required positional argument: 'on_change'",
            None,
        ),
        (lambda: corvane.watch(noop, 2), TypeError, "watch() takes 1 positional arguments but 2 were given", None),
        (
            lambda: corvane.watch(noop, on_change=noop),
            TypeError,
            "watch() got multiple values for argument 'on_change'",
            None,
        ),
        (
            lambda: corvane.read(precedence=5),
            TypeError,
            "'int' object is not an instance of 'str'",
            ["while processing 'precedence'"],
        ),
        (
            lambda: corvane.read(precedence=b"ignore"),
            TypeError,
            "'bytes' object is not an instance of 'str'",
            ["while processing 'precedence'"],
        ),
        (
            lambda: corvane.read(precedence="\ud800"),
            UnicodeEncodeError,
            None,
            ["while processing 'precedence'"],
        ),
        (
            lambda: corvane.watch(noop, precedence=1),
            TypeError,
            "'int' object is not an instance of 'str'",
            ["while processing 'precedence'"],
        ),
        (
            lambda: corvane.watch(5, precedence=1),
            TypeError,
            "'int' object is not an instance of 'str'",
            ["while processing 'precedence'"],
        ),
        (lambda: corvane.watch(noop, poll_interval="1"), TypeError, None, ["while processing 'poll_interval'"]),
        (
            lambda: corvane.PacPolicy(1),
            TypeError,
            "PacPolicy.__new__() takes 0 positional arguments but 1 was given",
            None,
        ),
        (
            lambda: corvane.PacPolicy(timeout=1, ttl=2),
            TypeError,
            "PacPolicy.__new__() got an unexpected keyword argument 'ttl'",
            None,
        ),
    ],
)
def test_binding_failures(call, exception, message, notes):
    with pytest.raises(exception) as raised:
        call()
    assert type(raised.value) is exception
    if message is not None:
        assert str(raised.value) == message
        assert raised.value.args == (message,)
    assert getattr(raised.value, "__notes__", None) == notes


@pytest.mark.parametrize(
    "call",
    [
        lambda: corvane.read(),
        lambda: corvane.read(env=None, precedence=None),
        lambda: corvane.read(env={"http_proxy": "x"}, precedence="ignore"),
    ],
)
def test_bound_read_calls_answer_a_snapshot(call):
    assert type(call()) is corvane.Snapshot


@pytest.mark.parametrize(
    "call",
    [
        lambda: corvane.watch(noop),
        lambda: corvane.watch(on_change=noop, poll_interval=1),
        lambda: corvane.watch(noop, env=None, precedence=None, poll_interval=None),
    ],
)
def test_bound_watch_calls_answer_a_watcher(call):
    watcher = call()
    try:
        assert type(watcher) is corvane.Watcher
    finally:
        watcher.close()


# ---------------------------------------------------------------------------------------
# The shared object


def test_only_the_entry_point_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    path = pathlib.Path(corvane.__file__)
    result = subprocess.run([nm, "-D", "--defined-only", str(path)], capture_output=True, text=True, check=True)
    names = {line.split()[-1] for line in result.stdout.splitlines() if line.strip()}
    assert names == {"PyInit_corvane"}


class PyModuleDefSlot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]


def module_def_type():
    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        head = [
            ("ob_tid", ctypes.c_size_t),
            ("ob_flags", ctypes.c_uint16),
            ("ob_mutex", ctypes.c_uint8),
            ("ob_gc_bits", ctypes.c_uint8),
            ("ob_ref_local", ctypes.c_uint32),
            ("ob_ref_shared", ctypes.c_ssize_t),
            ("ob_type", ctypes.c_void_p),
        ]
    else:
        head = [("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p)]

    class PyModuleDef(ctypes.Structure):
        _fields_ = [
            *head,
            ("m_init", ctypes.c_void_p),
            ("m_index", ctypes.c_ssize_t),
            ("m_copy", ctypes.c_void_p),
            ("m_name", ctypes.c_char_p),
            ("m_doc", ctypes.c_char_p),
            ("m_size", ctypes.c_ssize_t),
            ("m_methods", ctypes.c_void_p),
            ("m_slots", ctypes.POINTER(PyModuleDefSlot)),
            ("m_traverse", ctypes.c_void_p),
            ("m_clear", ctypes.c_void_p),
            ("m_free", ctypes.c_void_p),
        ]

    return PyModuleDef


def test_module_definition_declares_no_gil_and_one_interpreter():
    # CPython 3.15 gave the module slots new numbers (it still accepts the old ones); a module
    # built for it carries the new ones.
    Py_mod_exec, Py_mod_multiple_interpreters, Py_mod_gil = (2, 3, 4) if sys.version_info < (3, 15) else (85, 86, 87)
    library = ctypes.PyDLL(corvane.__file__)
    init = library.PyInit_corvane
    init.restype = ctypes.c_void_p
    definition = ctypes.cast(init(), ctypes.POINTER(module_def_type())).contents
    assert definition.m_name == b"corvane"
    assert definition.m_doc == b""
    assert definition.m_size == 0
    assert not definition.m_methods
    slots = []
    i = 0
    while definition.m_slots[i].slot != 0:
        slots.append((definition.m_slots[i].slot, definition.m_slots[i].value))
        i += 1
    assert [slot for slot, _ in slots] == [Py_mod_exec, Py_mod_gil, Py_mod_multiple_interpreters]
    values = dict(slots)
    assert values[Py_mod_gil] == 1  # Py_MOD_GIL_NOT_USED
    assert values[Py_mod_multiple_interpreters] is None  # not supported


@pytest.mark.skipif(
    not sysconfig.get_config_var("Py_GIL_DISABLED"),
    reason="the GIL can only stay off on a free-threaded interpreter; this one always has it",
)
def test_import_leaves_the_gil_disabled():
    result = run_python("import sys, corvane; print(sys._is_gil_enabled())", "-X", "gil=0")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "False"


def test_subinterpreter_import_is_refused():
    interpreters = pytest.importorskip("concurrent.interpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.ExecutionFailed) as raised:
            interp.exec("import corvane")
        assert raised.value.excinfo.type.__name__ == "ImportError"
        assert "does not support loading in subinterpreters" in raised.value.excinfo.msg
    finally:
        interp.close()


def test_second_import_reuses_the_process_wide_classes():
    code = """
import sys
import corvane as first
del sys.modules["corvane"]
import corvane as second
assert second is not first
names = ["CorvaneError", "Route", "PacPolicy", "Diagnostics", "Snapshot", "Watcher"]
print(all(getattr(first, n) is getattr(second, n) for n in names), second.__all__ == first.__all__)
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True"]


def test_stub_next_to_the_module_declares_every_public_name():
    stub = pathlib.Path(corvane.__file__).with_name("corvane.pyi")
    tree = ast.parse(stub.read_text(), filename=str(stub))
    declared = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    assert set(PUBLIC) <= declared
    (all_assignment,) = [
        node for node in tree.body if isinstance(node, ast.Assign) and node.targets[0].id == "__all__"
    ]
    assert ast.literal_eval(all_assignment.value) == PUBLIC
