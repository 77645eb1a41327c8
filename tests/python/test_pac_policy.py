"""PacPolicy: argument types, value checks and their order, equality, repr."""

import math
import os
import subprocess
import sys

import pytest

import corvane
from corvane import CorvaneError, PacPolicy

DEFAULT_REPR = (
    "<PacPolicy { resolve_dns: false, allow_internal_addresses: false, my_ip_address: None, "
    "timeout: Some(5s), local_utc_offset: 0, now: None }>"
)


def test_default_policy_repr():
    assert repr(PacPolicy()) == DEFAULT_REPR


def test_every_argument_given_as_none_is_the_default():
    policy = PacPolicy(
        my_ip_address=None, resolve_dns=None, allow_internal_addresses=None, utc_offset_seconds=None, timeout=None
    )
    assert policy == PacPolicy()
    assert repr(policy) == DEFAULT_REPR


def test_full_repr():
    policy = PacPolicy(
        my_ip_address="2001:DB8:0:0:0:0:0:1",
        resolve_dns=True,
        allow_internal_addresses=True,
        utc_offset_seconds=-3600,
        timeout=12.345,
    )
    assert repr(policy) == (
        "<PacPolicy { resolve_dns: true, allow_internal_addresses: true, my_ip_address: Some(2001:db8::1), "
        "timeout: Some(12.345s), local_utc_offset: -3600, now: None }>"
    )


@pytest.mark.parametrize(
    ("kwargs", "field"),
    [
        ({"timeout": 0.0001}, "timeout: Some(1ms)"),
        ({"timeout": 5e-324}, "timeout: Some(1ms)"),  # a positive subnormal counts
        ({"timeout": 0.25}, "timeout: Some(250ms)"),
        ({"timeout": 0.0015}, "timeout: Some(2ms)"),  # rounded up, never to the nearest
        ({"timeout": 1.5}, "timeout: Some(1.5s)"),
        ({"timeout": 2.0004}, "timeout: Some(2.001s)"),
        # The decimal the float is written as, not its binary product with 1000.
        ({"timeout": 16.1}, "timeout: Some(16.1s)"),
        ({"timeout": 2.007}, "timeout: Some(2.007s)"),
        ({"timeout": 32.2}, "timeout: Some(32.2s)"),
        ({"timeout": 0.1 + 0.2}, "timeout: Some(301ms)"),  # 0.30000000000000004 s
        ({"timeout": 60}, "timeout: Some(60s)"),
        ({"timeout": True}, "timeout: Some(1s)"),
        ({"my_ip_address": "10.0.0.1"}, "my_ip_address: Some(10.0.0.1)"),
        ({"my_ip_address": "::1"}, "my_ip_address: Some(::1)"),
        ({"my_ip_address": "::ffff:127.0.0.1"}, "my_ip_address: Some(::ffff:127.0.0.1)"),
        ({"my_ip_address": "fe80:0:0:0:1:0:0:1"}, "my_ip_address: Some(fe80::1:0:0:1)"),
        ({"utc_offset_seconds": 86399}, "local_utc_offset: 86399"),
        ({"utc_offset_seconds": -86399}, "local_utc_offset: -86399"),
        ({"resolve_dns": True}, "resolve_dns: true"),
        ({"allow_internal_addresses": True}, "allow_internal_addresses: true"),
        ({"resolve_dns": False}, "resolve_dns: false"),
    ],
)
def test_accepted_values_show_in_repr(kwargs, field):
    text = repr(PacPolicy(**kwargs))
    assert field in text
    assert text.startswith("<PacPolicy { ") and text.endswith(" }>")


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"timeout": 0}, "timeout 0 is not a positive number of seconds"),
        ({"timeout": 0.0}, "timeout 0 is not a positive number of seconds"),
        ({"timeout": -0.0}, "timeout -0 is not a positive number of seconds"),
        ({"timeout": -1.5}, "timeout -1.5 is not a positive number of seconds"),
        ({"timeout": -1e-7}, "timeout -0.0000001 is not a positive number of seconds"),
        ({"timeout": -1e22}, "timeout -10000000000000000000000 is not a positive number of seconds"),
        ({"timeout": math.nan}, "timeout NaN is not a positive number of seconds"),
        ({"timeout": -math.nan}, "timeout NaN is not a positive number of seconds"),
        ({"timeout": math.inf}, "timeout inf is not a positive number of seconds"),
        ({"timeout": -math.inf}, "timeout -inf is not a positive number of seconds"),
        ({"timeout": False}, "timeout 0 is not a positive number of seconds"),
        ({"timeout": 60.0001}, "a timeout of 60001 ms is not between 1 ms and 60000 ms"),
        ({"timeout": 1e300}, "a timeout of 18446744073709551615 ms is not between 1 ms and 60000 ms"),
        ({"timeout": 2**64}, "a timeout of 18446744073709551615 ms is not between 1 ms and 60000 ms"),
        ({"my_ip_address": "010.0.0.1"}, 'my IP address "010.0.0.1" is not an IP address'),
        ({"my_ip_address": "[::1]"}, 'my IP address "[::1]" is not an IP address'),
        ({"my_ip_address": " 10.0.0.1"}, 'my IP address " 10.0.0.1" is not an IP address'),
        ({"my_ip_address": "10.0.0.1 "}, 'my IP address "10.0.0.1 " is not an IP address'),
        ({"my_ip_address": "10.0.0.0/8"}, 'my IP address "10.0.0.0/8" is not an IP address'),
        ({"my_ip_address": "fe80::1%eth0"}, 'my IP address "fe80::1%eth0" is not an IP address'),
        ({"my_ip_address": "256.0.0.1"}, 'my IP address "256.0.0.1" is not an IP address'),
        ({"my_ip_address": "proxy.example"}, 'my IP address "proxy.example" is not an IP address'),
        ({"my_ip_address": ""}, 'my IP address "" is not an IP address'),
        ({"my_ip_address": '1.2.3.4\n"\\'}, 'my IP address "1.2.3.4\\n\\"\\\\" is not an IP address'),
        ({"my_ip_address": "\t\r\0"}, 'my IP address "\\t\\r\\0" is not an IP address'),
        ({"utc_offset_seconds": 86400}, "a UTC offset of 86400 s is not within a day"),
        ({"utc_offset_seconds": -86400}, "a UTC offset of -86400 s is not within a day"),
        ({"utc_offset_seconds": 2**31 - 1}, "a UTC offset of 2147483647 s is not within a day"),
    ],
)
def test_refused_values(kwargs, message):
    with pytest.raises(CorvaneError) as raised:
        PacPolicy(**kwargs)
    assert raised.value.args == (message,)
    assert raised.value.code == "ERR_INVALID_ARG_VALUE"


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        # A timeout that is not positive comes before a bad address.
        ({"timeout": 0, "my_ip_address": "nope"}, "timeout 0 is not a positive number of seconds"),
        # A bad address comes before a bad offset.
        ({"my_ip_address": "nope", "utc_offset_seconds": 86400}, 'my IP address "nope" is not an IP address'),
        # A bad offset comes before a timeout above 60 seconds.
        ({"utc_offset_seconds": -86400, "timeout": 61}, "a UTC offset of -86400 s is not within a day"),
        ({"my_ip_address": "nope", "timeout": 61}, 'my IP address "nope" is not an IP address'),
        ({"timeout": -1, "utc_offset_seconds": 86400}, "timeout -1 is not a positive number of seconds"),
    ],
)
def test_first_failing_check_wins(kwargs, message):
    with pytest.raises(CorvaneError) as raised:
        PacPolicy(**kwargs)
    assert raised.value.args == (message,)


@pytest.mark.parametrize(
    ("kwargs", "exception", "message", "parameter"),
    [
        ({"my_ip_address": 1}, TypeError, "'int' object is not an instance of 'str'", "my_ip_address"),
        ({"my_ip_address": b"::1"}, TypeError, "'bytes' object is not an instance of 'str'", "my_ip_address"),
        ({"my_ip_address": "\udc80"}, UnicodeEncodeError, None, "my_ip_address"),
        ({"resolve_dns": 1}, TypeError, "'int' object is not an instance of 'bool'", "resolve_dns"),
        ({"resolve_dns": 0}, TypeError, "'int' object is not an instance of 'bool'", "resolve_dns"),
        ({"resolve_dns": "yes"}, TypeError, "'str' object is not an instance of 'bool'", "resolve_dns"),
        (
            {"allow_internal_addresses": 1.0},
            TypeError,
            "'float' object is not an instance of 'bool'",
            "allow_internal_addresses",
        ),
        ({"utc_offset_seconds": 3600.0}, TypeError, None, "utc_offset_seconds"),
        ({"utc_offset_seconds": "3600"}, TypeError, None, "utc_offset_seconds"),
        ({"utc_offset_seconds": 2**31}, OverflowError, None, "utc_offset_seconds"),
        ({"utc_offset_seconds": -(2**31) - 1}, OverflowError, None, "utc_offset_seconds"),
        ({"timeout": "5"}, TypeError, None, "timeout"),
        ({"timeout": 10**400}, OverflowError, None, "timeout"),
        # Types are converted in the order of the signature, before any value is checked.
        ({"timeout": "5", "resolve_dns": 1}, TypeError, None, "resolve_dns"),
        ({"resolve_dns": 1, "my_ip_address": 1}, TypeError, None, "my_ip_address"),
        ({"timeout": 0, "utc_offset_seconds": 1.5}, TypeError, None, "utc_offset_seconds"),
    ],
)
def test_wrong_types(kwargs, exception, message, parameter):
    with pytest.raises(exception) as raised:
        PacPolicy(**kwargs)
    assert type(raised.value) is exception
    if message is not None:
        assert str(raised.value) == message
    assert raised.value.__notes__ == [f"while processing '{parameter}'"]


def test_integer_index_is_accepted_for_the_offset():
    class Offset:
        def __index__(self):
            return 7200

    assert PacPolicy(utc_offset_seconds=Offset()) == PacPolicy(utc_offset_seconds=7200)
    assert PacPolicy(utc_offset_seconds=True) == PacPolicy(utc_offset_seconds=1)


def test_float_like_timeout_is_accepted():
    class Seconds:
        def __float__(self):
            return 2.5

    assert PacPolicy(timeout=Seconds()) == PacPolicy(timeout=2.5)


def numpy_like_bool(name: str, module: str, truth: bool):
    # NumPy is not a dependency: its boolean scalar is recognised by the type's name, so a
    # class with the same module and name stands in for it here.
    cls = type(name, (), {"__bool__": lambda self: truth, "__module__": module})
    return cls()


@pytest.mark.parametrize("name", ["bool", "bool_"])
@pytest.mark.parametrize("truth", [True, False])
def test_numpy_boolean_is_accepted(name, truth):
    policy = PacPolicy(resolve_dns=numpy_like_bool(name, "numpy", truth))
    assert policy == PacPolicy(resolve_dns=truth)


@pytest.mark.parametrize(("name", "module"), [("bool_", "numpyx"), ("boolean", "numpy"), ("bool", "builtins2")])
def test_other_boolean_lookalikes_are_refused(name, module):
    with pytest.raises(TypeError) as raised:
        PacPolicy(allow_internal_addresses=numpy_like_bool(name, module, True))
    assert raised.value.args == (f"'{name}' object is not an instance of 'bool'",)


def test_real_numpy_boolean_is_accepted():
    numpy = pytest.importorskip("numpy")
    assert PacPolicy(resolve_dns=numpy.bool_(True)) == PacPolicy(resolve_dns=True)


@pytest.mark.parametrize(
    ("a", "b", "equal"),
    [
        ({}, {}, True),
        ({}, {"timeout": 5}, True),
        ({}, {"timeout": 5.0}, True),
        ({}, {"timeout": 5.0001}, False),
        ({"timeout": 5.0001}, {"timeout": 5.001}, True),  # both 5001 ms
        ({"timeout": 0.0001}, {"timeout": 0.001}, True),  # both 1 ms
        ({}, {"utc_offset_seconds": 0}, True),
        ({}, {"utc_offset_seconds": 1}, False),
        ({}, {"resolve_dns": False, "allow_internal_addresses": False}, True),
        ({}, {"resolve_dns": True}, False),
        ({}, {"allow_internal_addresses": True}, False),
        ({}, {"my_ip_address": "127.0.0.1"}, False),  # the same answer, but a different field value
        ({"my_ip_address": "::1"}, {"my_ip_address": "0:0:0:0:0:0:0:1"}, True),
        ({"my_ip_address": "::ffff:1.2.3.4"}, {"my_ip_address": "1.2.3.4"}, False),
    ],
)
def test_equality(a, b, equal):
    left, right = PacPolicy(**a), PacPolicy(**b)
    assert (left == right) is equal
    assert (left != right) is not equal
    assert (right == left) is equal


def test_equal_policies_are_distinct_objects_with_the_same_repr():
    a = PacPolicy(resolve_dns=True, timeout=1.5)
    b = PacPolicy(resolve_dns=True, timeout=1.5)
    assert a == b
    assert a is not b
    assert repr(a) == repr(b)


@pytest.mark.parametrize("other", [1, None, "x", DEFAULT_REPR, object()])
def test_comparison_with_other_types(other):
    policy = PacPolicy()
    assert (policy == other) is False
    assert (policy != other) is True
    assert policy.__eq__(other) is NotImplemented
    assert policy.__ne__(other) is NotImplemented


@pytest.mark.parametrize("op", ["__lt__", "__le__", "__gt__", "__ge__"])
def test_ordering_is_not_implemented(op):
    assert getattr(PacPolicy(), op)(PacPolicy()) is NotImplemented
    with pytest.raises(TypeError):
        PacPolicy() < PacPolicy()  # noqa: B015


def test_policy_is_unhashable():
    with pytest.raises(TypeError):
        hash(PacPolicy())
    with pytest.raises(TypeError):
        {PacPolicy()}  # noqa: B018


def test_policy_has_no_attributes():
    policy = PacPolicy(resolve_dns=True)
    for name in ["resolve_dns", "timeout", "my_ip_address", "now", "local_utc_offset"]:
        assert not hasattr(policy, name)
    with pytest.raises(AttributeError):
        policy.resolve_dns = False


def test_policy_class_is_the_module_attribute():
    assert corvane.PacPolicy is PacPolicy
    assert type(PacPolicy()) is PacPolicy


# A C caller hands PacPolicy its own keyword dict, which the caller still holds: the first
# value's __index__ empties that dict, so the timeout value is left with no owner but the
# constructor. With the debug allocator a freed object's memory is overwritten at once, so
# converting a value the constructor did not hold would crash or read garbage.
SHARED_DICT_CHILD = r"""
import ctypes, gc
from corvane import PacPolicy

events = []

class Offset:
    def __index__(self):
        events.append("index")
        shared.clear()
        gc.collect()
        return 3600

class Seconds:
    def __float__(self):
        events.append("float")
        return 2.5
    def __del__(self):
        events.append("del")

call = ctypes.pythonapi.PyObject_Call
call.restype = ctypes.py_object
call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
shared = {"utc_offset_seconds": Offset(), "timeout": Seconds()}
policy = call(PacPolicy, (), shared)
print(",".join(events))
print(policy == PacPolicy(utc_offset_seconds=3600, timeout=2.5), shared)
"""


def test_values_of_a_shared_keyword_dict_live_while_converted():
    result = subprocess.run(
        [sys.executable, "-c", SHARED_DICT_CHILD],
        env={**os.environ, "PYTHONMALLOC": "debug"},
        capture_output=True,
        text=True,
        timeout=60,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    # The timeout value outlives its conversion: it goes only when the constructor is done.
    assert result.stdout.splitlines() == ["index,float,del", "True {}"]
