"""watch(): the checks of its arguments, in their order, before any watch starts."""

import math

import pytest

import corvane


def noop(err, snapshot):
    pass


NEGATIVE = "poll_interval: cannot convert float seconds to Duration: value is negative"
TOO_BIG = "poll_interval: cannot convert float seconds to Duration: value is either too big or NaN"


@pytest.mark.parametrize(
    ("kwargs", "exception", "message", "notes"),
    [
        # The types of precedence and poll_interval come first, before on_change.
        ({"on_change": 5, "precedence": 1}, TypeError, "'int' object is not an instance of 'str'",
         ["while processing 'precedence'"]),
        ({"on_change": 5, "poll_interval": "1"}, TypeError, None, ["while processing 'poll_interval'"]),
        ({"on_change": noop, "poll_interval": b"1"}, TypeError, None, ["while processing 'poll_interval'"]),
        ({"on_change": 5}, TypeError, "on_change must be callable", None),
        ({"on_change": None}, TypeError, "on_change must be callable", None),
        ({"on_change": "noop"}, TypeError, "on_change must be callable", None),
        # The environment layer is read before the interval is converted.
        ({"on_change": 5, "env": {1: "x"}}, TypeError, "on_change must be callable", None),
        ({"on_change": noop, "env": {1: "x"}, "poll_interval": -1}, TypeError,
         "'int' object is not an instance of 'str'", None),
        ({"on_change": noop, "env": 5, "precedence": "ignore"}, TypeError, None, None),
        ({"on_change": noop, "poll_interval": -1}, ValueError, NEGATIVE, None),
        ({"on_change": noop, "poll_interval": -1e-300}, ValueError, NEGATIVE, None),
        ({"on_change": noop, "poll_interval": -math.inf}, ValueError, NEGATIVE, None),
        ({"on_change": noop, "poll_interval": math.nan}, ValueError, TOO_BIG, None),
        ({"on_change": noop, "poll_interval": math.inf}, ValueError, TOO_BIG, None),
        ({"on_change": noop, "poll_interval": 2.0**64}, ValueError, TOO_BIG, None),
        ({"on_change": noop, "poll_interval": 2**64}, ValueError, TOO_BIG, None),
    ],
)
def test_argument_failures(kwargs, exception, message, notes):
    on_change = kwargs.pop("on_change")
    with pytest.raises(exception) as raised:
        corvane.watch(on_change, **kwargs)
    assert type(raised.value) is exception
    if message is not None:
        assert str(raised.value) == message
        assert raised.value.args == (message,)
    assert getattr(raised.value, "__notes__", None) == notes


def test_unknown_precedence_comes_before_the_interval():
    with pytest.raises(corvane.CorvaneError) as raised:
        corvane.watch(noop, precedence="IGNORE", poll_interval=-1)
    assert raised.value.code == "ERR_INVALID_ARG_VALUE"
    assert str(raised.value) == 'unknown precedence "IGNORE"'


def test_cgi_guard_applies_to_the_captured_environment():
    with pytest.raises(corvane.CorvaneError) as raised:
        corvane.watch(noop, env={"REQUEST_METHOD": "GET", "HTTP_PROXY": "x"}, poll_interval=-1)
    assert raised.value.code == "ERR_CGI_HTTP_PROXY"


class Seconds:
    """Not a float, but converted to one by the interpreter."""

    def __float__(self):
        return -0.5


def test_interval_taken_through_float_conversion():
    with pytest.raises(ValueError, match="value is negative$"):
        corvane.watch(noop, poll_interval=Seconds())
