"""read(): what its arguments must be, and the failures that come before any system read."""

import os
import subprocess
import sys

import pytest

import corvane
from corvane import CorvaneError


class Text(str):
    pass


class BrokenMapping:
    """A mapping whose keys() fails, so that dict() raises what it raises."""

    def keys(self):
        raise LookupError("no keys here")

    def __getitem__(self, key):
        raise AssertionError("never reached")


def dict_error(value):
    try:
        dict(value)
    except Exception as e:  # noqa: BLE001 - whatever dict() raises is the expectation
        return e
    raise AssertionError("dict() accepted the value")


@pytest.mark.parametrize(
    ("kwargs", "exception", "message"),
    [
        # dict(env) runs first, whatever the precedence.
        ({"env": 5, "precedence": "ignore"}, TypeError, str(dict_error(5))),
        ({"env": [("a", "b", "c")]}, ValueError, str(dict_error([("a", "b", "c")]))),
        ({"env": BrokenMapping()}, LookupError, "no keys here"),
        # Keys, then values, must be str; their type errors come before an unknown precedence.
        ({"env": {1: 2}, "precedence": "nope"}, TypeError, "'int' object is not an instance of 'str'"),
        ({"env": {"http_proxy": 1}}, TypeError, "'int' object is not an instance of 'str'"),
        ({"env": {1: "x"}}, TypeError, "'int' object is not an instance of 'str'"),
        ({"env": {b"http_proxy": "x"}}, TypeError, "'bytes' object is not an instance of 'str'"),
        ({"env": {"http_proxy": None}}, TypeError, "'NoneType' object is not an instance of 'str'"),
        ({"env": {"ok": "x", "no_proxy": b"a"}}, TypeError, "'bytes' object is not an instance of 'str'"),
        # A key that would be skipped for its lone surrogate still needs a str value.
        ({"env": {"\ud800": 1}}, TypeError, "'int' object is not an instance of 'str'"),
    ],
)
def test_env_failures(kwargs, exception, message):
    with pytest.raises(exception) as raised:
        corvane.read(**kwargs)
    assert type(raised.value) is exception
    assert str(raised.value) == message
    # These are the interpreter's own errors: no code, no note.
    assert not hasattr(raised.value, "code")
    assert getattr(raised.value, "__notes__", None) is None


@pytest.mark.parametrize(
    ("precedence", "message"),
    [
        ("IGNORE", 'unknown precedence "IGNORE"'),
        ("", 'unknown precedence ""'),
        ("before_system", 'unknown precedence "before_system"'),
        (" ignore", 'unknown precedence " ignore"'),
        # Escaped, so that the message stays on one line.
        ('a"b\nc', 'unknown precedence "a\\"b\\nc"'),
    ],
)
def test_unknown_precedence(precedence, message):
    with pytest.raises(CorvaneError) as raised:
        corvane.read(env={}, precedence=precedence)
    assert raised.value.args == (message,)
    assert raised.value.code == "ERR_INVALID_ARG_VALUE"


def test_unknown_precedence_is_reported_before_the_cgi_guard():
    with pytest.raises(CorvaneError) as raised:
        corvane.read(env={"REQUEST_METHOD": "GET", "http_proxy": "x"}, precedence="IGNORE")
    assert raised.value.code == "ERR_INVALID_ARG_VALUE"


@pytest.mark.parametrize(
    ("env", "variable"),
    [
        ({"REQUEST_METHOD": "GET", "HTTP_PROXY": "x"}, "HTTP_PROXY"),
        ({"REQUEST_METHOD": "POST", "Http_Proxy": ""}, "Http_Proxy"),
        ({"http_proxy": "x", "REQUEST_METHOD": "GET", "HTTP_PROXY": "y"}, "HTTP_PROXY"),
        # Anything dict() takes will do.
        ([("REQUEST_METHOD", "GET"), ("http_proxy", "http://u:secret@p:1")], "http_proxy"),
        ({"REQUEST_METHOD": "GET", "http_proxy": "x"}.items(), "http_proxy"),
        ({Text("REQUEST_METHOD"): Text("GET"), Text("http_proxy"): Text("x")}, "http_proxy"),
        # A value with a lone surrogate is kept, with U+FFFD in its place: not empty.
        ({"REQUEST_METHOD": "\udc80", "http_proxy": "x"}, "http_proxy"),
        # A key with a lone surrogate is skipped and the walk goes on.
        ({"\ud800": "x", "REQUEST_METHOD": "GET", "http_proxy": ""}, "http_proxy"),
    ],
)
def test_cgi_guard_on_the_env_argument(env, variable):
    with pytest.raises(CorvaneError) as raised:
        corvane.read(env=env)
    assert raised.value.args == (f"refusing to use {variable} value in CGI environment",)
    assert raised.value.code == "ERR_CGI_HTTP_PROXY"
    assert "secret" not in str(raised.value)


@pytest.mark.parametrize("precedence", [None, "before-system", "after-system"])
def test_cgi_guard_on_the_process_environment(precedence):
    code = f"""
import corvane
try:
    corvane.read(precedence={precedence!r})
except corvane.CorvaneError as e:
    print(e.code, e)
"""
    env = {key: value for key, value in os.environ.items() if "proxy" not in key.lower()}
    env.update(REQUEST_METHOD="GET", HTTP_PROXY="http://u:secret@p:1")
    result = subprocess.run(
        [sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60, check=False
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ERR_CGI_HTTP_PROXY refusing to use HTTP_PROXY value in CGI environment\n"
