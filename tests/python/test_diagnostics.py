"""Diagnostics and Snapshot objects in this interpreter: equality, hash, copies, text forms."""

import pytest

import corvane
from siphash13 import diagnostics_hash

ENV = {"http_proxy": "http://u:pw@proxy:3128", "https_proxy": "bad value", "no_proxy": ".corp"}


@pytest.fixture
def pair():
    """Diagnostics of two readings of the same settings."""
    return corvane.read(env=ENV).diagnostics(), corvane.read(env=ENV).diagnostics()


def test_equal_readings_give_equal_diagnostics_with_equal_hashes(pair):
    a, b = pair
    assert a is not b
    assert a == b and not (a != b)
    assert hash(a) == hash(b)
    assert len({a, b}) == 1


def test_hash_is_siphash_of_the_fields(pair):
    d = pair[0]
    assert hash(d) == diagnostics_hash(d.os_readable, d.sources, d.fallbacks, d.rejected)


def test_different_readings_differ():
    a = corvane.read(env=ENV).diagnostics()
    b = corvane.read(env={**ENV, "https_proxy": "other bad"}).diagnostics()
    assert a != b and not (a == b)
    assert a.rejected != b.rejected


def test_comparison_with_other_types_and_ordering(pair):
    d = pair[0]
    assert (d == 5) is False
    assert (d != 5) is True
    assert d.__eq__(5) is NotImplemented
    assert d.__lt__(d) is NotImplemented
    for op in ("<", "<=", ">", ">="):
        with pytest.raises(TypeError):
            eval(f"d {op} d")  # noqa: S307 - fixed operators


def test_getters_give_fresh_lists(pair):
    d = pair[0]
    sources = d.sources
    sources.append("Nowhere")
    d.rejected.clear()
    assert d.sources != sources
    assert d.rejected != []
    assert d.sources is not d.sources


def test_repr_is_the_interpreters_repr_of_the_fields(pair):
    d = pair[0]
    assert repr(d) == (
        f"Diagnostics(os_readable={d.os_readable!r}, sources={d.sources!r}, fallbacks={d.fallbacks!r}, "
        f"rejected={d.rejected!r})"
    )
    # The rejected texts hold double quotes, so the interpreter writes them in single quotes.
    assert """'InvalidProxyEndpoint from EnvironmentVariable("https_proxy"): bad value'""" in repr(d)
    assert "pw" not in repr(d)


def test_diagnostics_name_env_first_and_the_rejected_value():
    d = corvane.read(env=ENV).diagnostics()
    assert d.sources[0] == "Env"
    assert d.rejected[0] == 'InvalidProxyEndpoint from EnvironmentVariable("https_proxy"): bad value'
    assert type(d.os_readable) is bool


def test_snapshot_repr_masks_the_password():
    s = corvane.read(env=ENV)
    text = repr(s)
    assert text.startswith("<Snapshot os_readable=")
    assert 'username: "u", password: Some("***")' in text
    assert "pw@" not in text and '"pw"' not in text
    # to_dict() is where the password is given back.
    assert s.to_dict()["mode"]["proxies"]["http"]["password"] == "pw"


def test_to_dict_gives_new_objects_each_call():
    s = corvane.read(env=ENV)
    first = s.to_dict()
    first["mode"]["kind"] = "changed"
    assert s.to_dict()["mode"]["kind"] == "manual"
    assert s.to_dict() == s.to_dict()


def test_snapshot_compares_and_hashes_by_identity():
    s = corvane.read(env=ENV)
    t = corvane.read(env=ENV)
    assert s == s and s != t
    assert hash(s) == hash(s)
