"""The stub next to the module says what the module does: signatures, members and their
documentation, and the shape of to_dict() (checked against real snapshots in test_read)."""

import inspect
import types

import pytest

import corvane
from stubcheck import load_stub, mismatch

STUB = load_stub()


def public_members(cls) -> list[str]:
    return [name for name in vars(cls) if not name.startswith("_")]


@pytest.mark.parametrize("name", ["read", "watch"])
def test_function_signature_and_documentation_match(name):
    declared, runtime = getattr(STUB, name), getattr(corvane, name)
    assert inspect.signature(declared).parameters.keys() == inspect.signature(runtime).parameters.keys()
    for parameter, actual in inspect.signature(runtime).parameters.items():
        stated = inspect.signature(declared).parameters[parameter]
        assert (stated.kind, stated.default) == (actual.kind, actual.default), parameter
    assert inspect.getdoc(declared) == runtime.__doc__


@pytest.mark.parametrize("name", ["Diagnostics", "Snapshot", "Watcher"])
def test_class_members_and_documentation_match(name):
    declared, runtime = getattr(STUB, name), getattr(corvane, name)
    assert public_members(declared) == public_members(runtime)
    assert inspect.getdoc(declared) == runtime.__doc__


@pytest.mark.parametrize("method", ["current", "close"])
def test_watcher_methods_are_documented_alike(method):
    declared, runtime = vars(STUB.Watcher)[method], vars(corvane.Watcher)[method]
    assert inspect.getdoc(declared) == runtime.__doc__
    assert list(inspect.signature(runtime).parameters) == list(inspect.signature(declared).parameters)


def test_diagnostics_getters_are_documented_alike():
    for name in public_members(corvane.Diagnostics):
        declared = vars(STUB.Diagnostics)[name]
        assert isinstance(declared, property)
        assert isinstance(vars(corvane.Diagnostics)[name], types.GetSetDescriptorType)
        assert inspect.getdoc(declared) == vars(corvane.Diagnostics)[name].__doc__


def use_entry(**changes):
    entry = {
        "kind": "use",
        "scheme": None,
        "host": "proxy",
        "port": 3128,
        "username": None,
        "password": None,
        "password_state": None,
    }
    entry.update(changes)
    return entry


def snapshot_dict(mode, **changes):
    d = {"mode": mode, "sources": [{"source": "Env", "mode": mode}], "fallbacks": [], "rejected": [], "os_readable": True}
    d.update(changes)
    return d


BYPASS = {
    "patterns": [],
    "implicit": "Broad",
    "exclude_simple_hostnames": False,
    "reversed_exceptions": False,
    "require_explicit_port": False,
    "ipv4_mapped_as_ipv4": True,
    "strip_trailing_dot": True,
    "rejected": [],
}
MANUAL = {"kind": "manual", "proxies": {"http": use_entry(), "all": {"kind": "disabled"}}, "bypass": BYPASS, "rejected": []}


@pytest.mark.parametrize(
    "value",
    [
        snapshot_dict({"kind": "direct"}),
        snapshot_dict(MANUAL),
        snapshot_dict({"kind": "pac", "url": "http://x/", "rejected": ["r"]}, fallbacks=["Kioslaverc"]),
        snapshot_dict({"kind": "pac-inline", "script": "s", "rejected": []}),
        snapshot_dict({"kind": "wpad"}, os_readable=False),
    ],
)
def test_shape_check_accepts_what_the_stub_describes(value):
    assert mismatch(value, STUB.SnapshotDict) is None


@pytest.mark.parametrize(
    ("value", "problem"),
    [
        (dict(reversed(snapshot_dict({"kind": "direct"}).items())), "not in the order"),
        (snapshot_dict({"kind": "manual"}), "missing keys"),
        (snapshot_dict({"kind": "direct", "rejected": []}), "unexpected keys ['rejected'] for DirectMode"),
        (snapshot_dict({**MANUAL, "proxies": {"all": {"kind": "disabled"}, "http": use_entry()}}), "not in the order"),
        (snapshot_dict({**MANUAL, "proxies": {"http": use_entry(port="3128")}}), "is not a int"),
        (snapshot_dict({**MANUAL, "proxies": {"http": use_entry(password_state="present")}}), "not one of"),
        (snapshot_dict({"kind": "direct"}, os_readable=1), "not a bool"),
        (snapshot_dict({"kind": "direct"}, fallbacks=["Nowhere"]), "not one of"),
        (snapshot_dict({"kind": "direct"}, extra=1), "unexpected keys"),
    ],
)
def test_shape_check_refuses_what_differs(value, problem):
    found = mismatch(value, STUB.SnapshotDict)
    assert found is not None and problem in found, found
