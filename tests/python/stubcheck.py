"""The stub file next to the module, loaded as a module, and a check that a value has the
shape one of its types describes (keys of a TypedDict in the order the stub writes them)."""

import pathlib
import types
import typing

import corvane


def load_stub() -> types.ModuleType:
    path = pathlib.Path(corvane.__file__).with_name("corvane.pyi")
    module = types.ModuleType("corvane_stub")
    exec(compile(path.read_text(), str(path), "exec"), module.__dict__)  # noqa: S102 - our own stub
    return module


def mismatch(value, tp, path="value") -> str | None:
    """None when `value` has the shape of `tp`, else where and how it differs."""
    origin = typing.get_origin(tp)
    if tp is None or tp is type(None):
        return None if value is None else f"{path}: {value!r} is not None"
    if typing.is_typeddict(tp):
        if type(value) is not dict:
            return f"{path}: {type(value).__name__} is not a dict"
        hints = typing.get_type_hints(tp)
        keys = list(value)
        if not set(keys) <= set(hints):
            return f"{path}: unexpected keys {sorted(set(keys) - set(hints))} for {tp.__name__}"
        if not tp.__required_keys__ <= set(keys):
            return f"{path}: missing keys {sorted(tp.__required_keys__ - set(keys))} for {tp.__name__}"
        if keys != [k for k in hints if k in value]:
            return f"{path}: keys {keys} are not in the order of {tp.__name__}"
        for key in keys:
            if (problem := mismatch(value[key], hints[key], f"{path}[{key!r}]")) is not None:
                return problem
        return None
    if origin is typing.Literal:
        allowed = typing.get_args(tp)
        ok = any(type(value) is type(a) and value == a for a in allowed)
        return None if ok else f"{path}: {value!r} is not one of {allowed}"
    if origin in (typing.Union, types.UnionType):
        problems = [mismatch(value, arm, path) for arm in typing.get_args(tp)]
        return None if None in problems else " / ".join(p for p in problems if p)
    if origin is list:
        if type(value) is not list:
            return f"{path}: {type(value).__name__} is not a list"
        (item,) = typing.get_args(tp)
        for i, element in enumerate(value):
            if (problem := mismatch(element, item, f"{path}[{i}]")) is not None:
                return problem
        return None
    if tp in (str, int, bool):
        return None if type(value) is tp else f"{path}: {value!r} is not a {tp.__name__}"
    raise TypeError(f"the check does not know {tp!r}")
