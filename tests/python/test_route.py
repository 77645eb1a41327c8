"""Snapshot.route() and Route: arguments and their checks, routing under each kind of
configuration (environment, GSettings, kioslaverc), pending PAC answers, the Route object's
fields, equality, hash and text form, and routing from many threads at once."""

import inspect
import json
import pathlib
import signal
import subprocess
import sys
import textwrap
import threading
import time
import typing

import pytest

import corvane
from corvane import CorvaneError, PacPolicy, Route
from scenario import Session
from siphash13 import python_hash32, siphash13
from stubcheck import load_stub, mismatch

STUB = load_stub()
FIELDS = ("kind", "steps", "pac_url", "script", "engine")


def stub_mismatch(fields: dict) -> str | None:
    """Where a route's fields differ from the types the stub gives its properties."""
    for name in FIELDS:
        declared = typing.get_type_hints(vars(STUB.Route)[name].fget)["return"]
        if (problem := mismatch(fields[name], declared, name)) is not None:
            return problem
    return None

# ---------------------------------------------------------------------------------------
# Snapshots read in this process from an environment mapping. The environment layer goes
# before the system's settings, so whatever this machine has configured does not show.

PROXY = "http://proxy.example:3128/"


def manual(**env) -> corvane.Snapshot:
    return corvane.read(env=env, precedence="before-system")


@pytest.fixture(scope="module")
def snap() -> corvane.Snapshot:
    return manual(http_proxy="proxy.example:3128", no_proxy=".corp.lan")


# ---------------------------------------------------------------------------------------
# Snapshots read by a fresh interpreter from a GSettings keyfile or a kioslaverc file in a
# temporary configuration directory. GLib picks its settings backend once per process, so
# every configuration gets its own interpreter; the calls are batched.

RUNNER = textwrap.dedent(
    """
    import json, sys
    import corvane
    calls = json.load(sys.stdin)
    snapshot = corvane.read(env={}, precedence="ignore")
    answers = []
    for url, kwargs in calls:
        if "policy" in kwargs:
            kwargs["policy"] = corvane.PacPolicy(**kwargs["policy"])
        try:
            r = snapshot.route(url, **kwargs)
        except corvane.CorvaneError as e:
            answers.append({"error": str(e), "code": e.code})
        else:
            answers.append({"kind": r.kind, "steps": r.steps, "pac_url": r.pac_url, "script": r.script,
                            "engine": r.engine, "repr": repr(r), "hash": hash(r)})
    json.dump({"mode": snapshot.to_dict()["mode"], "answers": answers}, sys.stdout)
    """
)

def route_in(session: Session, calls: list) -> dict:
    result = subprocess.run(
        [sys.executable, "-c", RUNNER],
        input=json.dumps(calls),
        capture_output=True,
        text=True,
        env=session.env,
        timeout=300,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    got = json.loads(result.stdout)
    # Every route's hash follows from its fields, whatever its kind and engine.
    for answer in got["answers"]:
        if "kind" in answer:
            assert answer.pop("hash") == route_hash(*(answer[k] for k in FIELDS)), answer
            assert stub_mismatch(answer) is None, answer
    return got


def gsettings(tmp: pathlib.Path, keyfile: str, calls: list) -> dict:
    session = Session(tmp, "GNOME")
    path = session.config / "glib-2.0" / "settings"
    path.mkdir(parents=True)
    (path / "keyfile").write_text(textwrap.dedent(keyfile))
    return route_in(session, calls)


def kioslaverc(tmp: pathlib.Path, text: str, calls: list) -> dict:
    session = Session(tmp, "KDE")
    session.kioslaverc("[Proxy Settings]\n" + textwrap.dedent(text))
    return route_in(session, calls)


def steps(*texts: str) -> dict:
    return {"kind": "steps", "steps": list(texts), "pac_url": None, "script": None, "engine": "none"}


def without_repr(answer: dict) -> dict:
    return {k: v for k, v in answer.items() if k != "repr"}


# ---------------------------------------------------------------------------------------
# Arguments


@pytest.mark.parametrize(
    ("call", "message", "note"),
    [
        (lambda s: s.route(5), "'int' object is not an instance of 'str'", "while processing 'url'"),
        (lambda s: s.route(b"http://a/"), "'bytes' object is not an instance of 'str'", "while processing 'url'"),
        (lambda s: s.route(None), "'None' is not an instance of 'str'", "while processing 'url'"),
        (lambda s: s.route("http://a/", pac=1), "'int' object is not an instance of 'str'", "while processing 'pac'"),
        (
            lambda s: s.route("http://a/", pac="quickjs", script=b"x"),
            "'bytes' object is not an instance of 'str'",
            "while processing 'script'",
        ),
        (lambda s: s.route("http://a/", wpad=1), "'int' object is not an instance of 'bool'", "while processing 'wpad'"),
        (
            lambda s: s.route("http://a/", policy={}),
            "'dict' object is not an instance of 'PacPolicy'",
            "while processing 'policy'",
        ),
        # A wrong type is reported before any value is looked at.
        (lambda s: s.route(5, pac="bogus"), "'int' object is not an instance of 'str'", "while processing 'url'"),
        (
            lambda s: s.route("not a url", pac="bogus", wpad="yes"),
            "'str' object is not an instance of 'bool'",
            "while processing 'wpad'",
        ),
    ],
)
def test_argument_types(snap, call, message, note):
    with pytest.raises(TypeError) as raised:
        call(snap)
    assert type(raised.value) is TypeError
    assert str(raised.value) == message
    assert raised.value.__notes__ == [note]


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda s: s.route(), "Snapshot.route() missing 1 required positional argument: 'url'"),
        (lambda s: s.route("http://a/", "none"), "Snapshot.route() takes 1 positional arguments but 2 were given"),
        (lambda s: s.route("http://a/", engine="none"), "Snapshot.route() got an unexpected keyword argument 'engine'"),
        (lambda s: s.route("http://a/", url="http://b/"), "Snapshot.route() got multiple values for argument 'url'"),
    ],
)
def test_binding_failures(snap, call, message):
    with pytest.raises(TypeError) as raised:
        call(snap)
    assert str(raised.value) == message


def test_url_by_keyword_and_none_as_left_out(snap):
    plain = snap.route("http://a.example/")
    assert type(plain) is Route
    assert snap.route(url="http://a.example/") == plain
    assert snap.route("http://a.example/", pac=None, script=None, wpad=None, policy=None) == plain
    assert snap.route("http://a.example/", wpad=False) == plain
    assert plain.steps == [PROXY]


MIB = 1024 * 1024


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"pac": "NONE"}, 'unknown pac "NONE"'),
        ({"pac": "QuickJS"}, 'unknown pac "QuickJS"'),
        ({"pac": ""}, 'unknown pac ""'),
        ({"pac": " auto"}, 'unknown pac " auto"'),
        ({"pac": 'a"b\\c\n'}, 'unknown pac "a\\"b\\\\c\\n"'),
        ({"script": "x"}, "script needs a pac engine to run it"),
        ({"pac": "none", "script": ""}, "script needs a pac engine to run it"),
        ({"script": "x", "wpad": True}, "script needs a pac engine to run it"),
        ({"wpad": True}, 'wpad is discovery by the OS, which needs pac "native" or "auto"'),
        ({"pac": "none", "wpad": True}, 'wpad is discovery by the OS, which needs pac "native" or "auto"'),
        ({"pac": "quickjs", "wpad": True}, 'wpad is discovery by the OS, which needs pac "native" or "auto"'),
        ({"pac": "quickjs", "script": "x" * (MIB + 1)}, "script is longer than 1 MiB"),
        # Bytes of UTF-8 count, not characters: 349,526 three-byte characters are 1,048,578 bytes.
        ({"pac": "auto", "script": "\u20ac" * 349_526}, "script is longer than 1 MiB"),
        # Order: the pac text, then the script and wpad rules, then the length.
        ({"pac": "bogus", "script": "x"}, 'unknown pac "bogus"'),
        ({"pac": "quickjs", "wpad": True, "script": "x" * (MIB + 1)}, 'wpad is discovery by the OS, which needs pac "native" or "auto"'),
    ],
)
def test_refused_argument_values(snap, kwargs, message):
    with pytest.raises(CorvaneError) as raised:
        snap.route("http://a.example/", **kwargs)
    assert str(raised.value) == message
    assert raised.value.args == (message,)
    assert raised.value.code == "ERR_INVALID_ARG_VALUE"


@pytest.mark.parametrize(
    "kwargs",
    [
        {"pac": "native", "wpad": True},
        {"pac": "auto", "wpad": True},
        {"pac": "native", "script": "x" * MIB},  # exactly 1 MiB
        {"pac": "auto", "script": "\u20ac" * 300_000},  # 900,000 bytes
        {"pac": "quickjs", "script": ""},
        {"pac": "native", "wpad": True, "policy": PacPolicy(timeout=1)},
    ],
)
def test_accepted_argument_values_change_nothing_under_a_manual_configuration(snap, kwargs):
    assert snap.route("http://a.example/", **kwargs) == snap.route("http://a.example/")


def test_argument_checks_come_before_the_url(snap):
    with pytest.raises(CorvaneError) as raised:
        snap.route("not a url", pac="quickjs", script="x" * (MIB + 1))
    assert raised.value.code == "ERR_INVALID_ARG_VALUE"


@pytest.mark.parametrize(
    ("url", "message"),
    [
        ("a.example/path", "relative URL without a base"),
        ("", "relative URL without a base"),
        ("http://", "empty host"),
        ("http://a.example:99999/", "invalid port number"),
        ("http://1.2.3.256/", "invalid IPv4 address"),
        ("http://[::1/", "invalid IPv6 address"),
        ("foo://a<b/", "invalid domain character"),
        ("http://a b/", "invalid international domain name"),
    ],
)
def test_unparsable_urls(snap, url, message):
    with pytest.raises(CorvaneError) as raised:
        snap.route(url)
    assert str(raised.value) == message
    assert raised.value.code == "ERR_INVALID_URL"


def test_a_url_holding_a_lone_surrogate_is_refused_with_a_note(snap):
    with pytest.raises(UnicodeEncodeError) as raised:
        snap.route("http://a.example/\ud800")
    assert raised.value.__notes__ == ["while processing 'url'"]


# ---------------------------------------------------------------------------------------
# Manual routing through environment variables


def test_environment_configuration_routes_by_scheme_and_bypass():
    snapshot = manual(
        http_proxy="http://web.example:3128",
        https_proxy="secure.example:8443",
        ftp_proxy="",
        all_proxy="socks5h://socks.example:1080",
        no_proxy=".corp.lan, 10.0.0.0/8, *.build.example, fixed.example:8080",
    )
    cases = [
        ("http://a.example/x?q", ["http://web.example:3128/"]),
        ("HTTP://A.EXAMPLE:81/", ["http://web.example:3128/"]),
        ("https://a.example/", ["http://secure.example:8443/"]),
        ("ftp://files.example/", ["direct"]),  # an empty ftp_proxy turns ftp off
        ("gopher://a.example/", ["socks5h://socks.example:1080"]),
        ("socks5://a.example/", ["socks5h://socks.example:1080"]),
        ("wss://a.example/", ["http://secure.example:8443/"]),
        ("http://host.corp.lan/", ["direct"]),
        ("https://10.1.2.3/", ["direct"]),
        ("http://11.1.2.3/", ["http://web.example:3128/"]),
        ("http://x.build.example/", ["direct"]),
        ("http://fixed.example:8080/", ["direct"]),
        ("http://fixed.example/", ["http://web.example:3128/"]),
        ("http://localhost:8000/", ["direct"]),
        ("http://[::1]/", ["direct"]),
        ("mailto:someone@a.example", ["direct"]),
        ("file:///etc/hosts", ["direct"]),
        ("data:text/plain,x", ["direct"]),
    ]
    for url, want in cases:
        route = snapshot.route(url)
        assert stub_mismatch({name: getattr(route, name) for name in FIELDS}) is None
        assert (route.kind, route.steps, route.pac_url, route.script, route.engine) == (
            "steps",
            want,
            None,
            None,
            "none",
        ), url


@pytest.mark.parametrize(
    ("address", "step", "password"),
    [
        ("http://user:s3cret@proxy.example:3128", "http://user:s3cret@proxy.example:3128/", "s3cret"),
        ("http://user:p%40ss%2Fw%20rd@proxy.example:3128", "http://user:p%40ss%2Fw%20rd@proxy.example:3128/", "p%40ss"),
        ("http://user:pa@ss@proxy.example:3128", "http://user:pa%40ss@proxy.example:3128/", "pa%40ss"),
        ("socks5://alice:hunter2@socks.example:1080", "socks5://alice:hunter2@socks.example:1080", "hunter2"),
    ],
)
def test_steps_carry_credentials_and_repr_masks_them(address, step, password):
    route = manual(http_proxy=address).route("http://a.example/")
    assert route.steps == [step]
    text = repr(route)
    assert password not in text
    assert "***@" in text
    assert text.startswith("Route(kind='steps', steps=['")
    assert text.endswith("'], engine='none')")


def test_unusable_setting_fails_the_route_with_its_code():
    snapshot = manual(http_proxy="bad value ::", https_proxy="secure.example:443")
    with pytest.raises(CorvaneError) as raised:
        snapshot.route("http://a.example/")
    assert raised.value.code == "ERR_PROXY_ENTRY_UNUSABLE"
    assert str(raised.value) == "the configured http proxy could not be used and nothing else covers this request"
    # The other kinds, and bypassed hosts, still route.
    assert snapshot.route("https://a.example/").steps == ["http://secure.example:443/"]
    assert snapshot.route("http://localhost/").steps == ["direct"]


# ---------------------------------------------------------------------------------------
# The Route object


def test_route_fields_are_read_only(snap):
    route = snap.route("http://a.example/")
    for name in ("kind", "steps", "pac_url", "script", "engine"):
        with pytest.raises(AttributeError):
            setattr(route, name, None)


def test_steps_is_a_new_list_on_every_access(snap):
    route = snap.route("http://a.example/")
    first = route.steps
    first.append("direct")
    assert route.steps == [PROXY]
    assert route.steps is not route.steps


def test_equality_and_hash(snap):
    a = snap.route("http://a.example/")
    b = snap.route("http://b.example/")  # same proxy, so an equal route
    c = snap.route("http://a.corp.lan/")
    assert a is not b
    assert a == b and not (a != b)
    assert hash(a) == hash(b)
    assert a != c and not (a == c)
    assert len({a, b, c}) == 2
    assert a.__eq__("steps") is NotImplemented
    assert a.__ne__(5) is NotImplemented
    assert (a == "steps") is False
    assert (a != [PROXY]) is True
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(a, op)(b) is NotImplemented
    with pytest.raises(TypeError):
        _ = a < b


def route_hash(kind: str, steps: list | None, pac_url: str | None, script: str | None, engine: str) -> int:
    """SipHash-1-3 under zero keys of the fields in order: each text followed by 0xFF, each
    optional field led by a 4-byte presence word, the steps by their number."""

    def text(s: str) -> bytes:
        return s.encode() + b"\xff"

    def word(n: int) -> bytes:
        return n.to_bytes(4, "little")

    data = text(kind)
    data += word(0) if steps is None else word(1) + word(len(steps)) + b"".join(text(s) for s in steps)
    for field in (pac_url, script):
        data += word(0) if field is None else word(1) + text(field)
    data += text(engine)
    return python_hash32(siphash13(data))


def test_hash_is_siphash13_of_the_fields():
    snapshot = manual(
        http_proxy="http://u:p@proxy.example:3128", https_proxy="socks5://s.example:1080", no_proxy=".lan"
    )
    for url in ["http://a.example/", "https://a.example/", "http://x.lan/", "mailto:a@b.example"]:
        route = snapshot.route(url)
        assert hash(route) == route_hash(route.kind, route.steps, route.pac_url, route.script, route.engine), url


def test_stub_describes_route_and_pac_policy():
    assert [n for n in vars(STUB.Route) if not n.startswith("_")] == list(FIELDS)
    assert [n for n in vars(corvane.Route) if not n.startswith("_")] == list(FIELDS)
    assert inspect.getdoc(STUB.Route) == corvane.Route.__doc__

    def shape(signature, skip_first):
        parameters = list(signature.parameters.values())[1 if skip_first else 0 :]
        return [(p.name, p.kind, p.default) for p in parameters]

    assert shape(inspect.signature(STUB.Snapshot.route), True) == shape(inspect.signature(corvane.Snapshot.route), True)
    assert shape(inspect.signature(STUB.PacPolicy.__new__), True) == shape(inspect.signature(corvane.PacPolicy), False)


def test_repr_of_steps(snap):
    assert repr(snap.route("http://a.example/")) == f"Route(kind='steps', steps=['{PROXY}'], engine='none')"
    assert repr(snap.route("http://a.corp.lan/")) == "Route(kind='steps', steps=['direct'], engine='none')"


# ---------------------------------------------------------------------------------------
# Threads


def test_concurrent_routes_match_serial_ones():
    snapshot = manual(
        http_proxy="http://user:pw@web.example:3128",
        https_proxy="socks5://socks.example:1080",
        no_proxy=",".join([".corp.lan", "10.0.0.0/8", "*.build.example"] + [f"h{i}.example" for i in range(40)]),
    )
    urls = [
        f"{scheme}://{host}/p{i}"
        for i in range(8)
        for scheme in ("http", "https", "ftp", "ws")
        for host in ("a.example", f"h{i}.example", "x.corp.lan", "10.1.2.3", "y.build.example")
    ] + ["mailto:a@b.example", "not a url"]

    def answer(url):
        try:
            r = snapshot.route(url)
        except CorvaneError as e:
            return ("error", e.code, str(e))
        return (r.kind, r.steps, r.engine, hash(r), repr(r))

    serial = [answer(u) for u in urls]
    results: list = [None] * 16
    barrier = threading.Barrier(16)

    def worker(n):
        barrier.wait()
        mine = []
        for _ in range(25):
            mine.append([answer(u) for u in urls])
        results[n] = mine

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for per_thread in results:
        assert per_thread is not None
        for rounds in per_thread:
            assert rounds == serial


# ---------------------------------------------------------------------------------------
# GSettings


def test_gsettings_manual_configuration(tmp_path):
    keyfile = """
        [system/proxy]
        mode='manual'
        ignore-hosts=['localhost', '*.corp.lan', '10.0.0.0/8']

        [system/proxy/http]
        host='proxy.example'
        port=3128

        [system/proxy/socks]
        host='socks.example'
        port=1081
        """
    urls = [
        "http://a.example/",
        "https://a.example/",  # the https fallback takes the http proxy
        "ftp://a.example/",  # use-same-proxy is true by the schema's default: the http proxy serves all
        "http://x.corp.lan/",
        "http://10.9.8.7/",
        "http://localhost/",
        "mailto:a@b.example",
    ]
    got = gsettings(tmp_path, keyfile, [[u, {}] for u in urls])
    assert got["mode"]["kind"] == "manual"
    assert [without_repr(a) for a in got["answers"]] == [
        steps("http://proxy.example:3128/"),
        steps("http://proxy.example:3128/"),
        steps("http://proxy.example:3128/"),
        steps("direct"),
        steps("direct"),
        steps("direct"),
        steps("direct"),
    ]


def pac_table_calls(script: str) -> list:
    calls = []
    for engine in (None, "none", "native", "quickjs", "auto"):
        calls.append(["https://a.example/x", {"pac": engine}])
    for engine in ("native", "auto"):
        calls.append(["https://a.example/x", {"pac": engine, "wpad": True}])
    calls.append(["https://a.example/x", {"pac": "native", "script": script}])
    calls.append(["https://a.example/x", {"script": script}])
    # No host: direct under every choice, before the engine is looked at.
    for url in ("mailto:a@b.example", "data:,x", "file:///etc/hosts"):
        calls.append([url, {"pac": "native", "script": script}])
        calls.append([url, {"pac": "auto", "script": script, "wpad": True}])
    calls.append(["relative/url", {"pac": "native", "script": script}])
    # An engine that runs scripts evaluates the caller's script under every PAC mode.
    calls.append(["https://a.example/x", {"pac": "quickjs", "script": script}])
    calls.append(["https://a.example/x", {"pac": "auto", "script": script}])
    calls.append(["https://a.example/x", {"pac": "auto", "script": script, "wpad": True}])
    return calls


def check_pac_table(answers: list, pending: dict) -> None:
    for answer in answers[:7]:
        assert without_repr(answer) == pending
    assert answers[7] == {"error": NO_ENGINE, "code": "ERR_PAC_ENGINE_UNAVAILABLE"}
    assert answers[8] == {"error": "script needs a pac engine to run it", "code": "ERR_INVALID_ARG_VALUE"}
    for answer in answers[9:15]:
        assert without_repr(answer) == steps("direct")
    assert answers[15] == {"error": "relative URL without a base", "code": "ERR_INVALID_URL"}
    for answer in answers[16:19]:
        assert without_repr(answer) == dict(steps("http://script.example:8080/"), engine="quickjs")
        assert answer["repr"] == "Route(kind='steps', steps=['http://script.example:8080/'], engine='quickjs')"
    assert len(answers) == 19


NO_ENGINE = (
    "no PAC JavaScript engine is enabled; build with `pac-quickjs` (not on Android or iOS), or attach a "
    "native resolver through `pac::PacResolver`"
)
SCRIPT = "function FindProxyForURL(url, host) { return 'PROXY script.example:8080'; }"


def test_gsettings_pac_url_configuration(tmp_path):
    keyfile = """
        [system/proxy]
        mode='auto'
        autoconfig-url='http://user:s3cret@wpad.example/proxy.pac'
        """
    got = gsettings(tmp_path, keyfile, pac_table_calls(SCRIPT))
    assert got["mode"]["kind"] == "pac"
    pending = {
        "kind": "pac",
        "steps": None,
        "pac_url": "http://user:s3cret@wpad.example/proxy.pac",
        "script": None,
        "engine": "none",
    }
    check_pac_table(got["answers"], pending)
    text = got["answers"][0]["repr"]
    assert text == "Route(kind='pac', pac_url='http://user:***@wpad.example/proxy.pac', engine='none')"


def test_gsettings_discovery_configuration(tmp_path):
    keyfile = """
        [system/proxy]
        mode='auto'
        autoconfig-url=''
        """
    got = gsettings(tmp_path, keyfile, pac_table_calls(SCRIPT))
    assert got["mode"]["kind"] == "wpad"
    pending = {"kind": "wpad", "steps": None, "pac_url": None, "script": None, "engine": "none"}
    check_pac_table(got["answers"], pending)
    assert got["answers"][0]["repr"] == "Route(kind='wpad', engine='none')"


def test_gsettings_direct_configuration(tmp_path):
    got = gsettings(tmp_path, "[system/proxy]\nmode='none'\n", [["http://a.example/", {}], ["https://b/", {"pac": "auto"}]])
    assert got["mode"]["kind"] == "direct"
    assert [without_repr(a) for a in got["answers"]] == [steps("direct"), steps("direct")]


# ---------------------------------------------------------------------------------------
# kioslaverc


def test_kioslaverc_manual_configuration(tmp_path):
    text = """
        ProxyType=1
        httpProxy=http://proxy.example 3128
        httpsProxy=secure.example:8443
        ftpProxy=
        socksProxy=
        NoProxyFor=.corp.lan,10.0.0.0/8
        """
    urls = ["http://a.example/", "https://a.example/", "ftp://a.example/", "http://b.corp.lan/", "https://10.1.1.1/"]
    got = kioslaverc(tmp_path, text, [[u, {}] for u in urls])
    assert got["mode"]["kind"] == "manual"
    assert [without_repr(a) for a in got["answers"]] == [
        steps("http://proxy.example:3128/"),
        steps("http://secure.example:8443/"),
        steps("direct"),
        steps("direct"),
        steps("direct"),
    ]


def test_kioslaverc_reversed_exceptions(tmp_path):
    text = """
        ProxyType=1
        httpProxy=proxy.example:3128
        NoProxyFor=.corp.lan
        ReversedException=true
        """
    got = kioslaverc(tmp_path, text, [["http://a.corp.lan/", {}], ["http://a.example/", {}]])
    assert [without_repr(a) for a in got["answers"]] == [steps("http://proxy.example:3128/"), steps("direct")]


def test_kioslaverc_pac_and_discovery(tmp_path):
    pac = kioslaverc(tmp_path / "pac", "ProxyType=2\nProxy Config Script=http://wpad.example/p.pac\n", pac_table_calls(SCRIPT))
    assert pac["mode"]["kind"] == "pac"
    check_pac_table(
        pac["answers"],
        {"kind": "pac", "steps": None, "pac_url": "http://wpad.example/p.pac", "script": None, "engine": "none"},
    )
    wpad = kioslaverc(tmp_path / "wpad", "ProxyType=3\n", pac_table_calls(SCRIPT))
    assert wpad["mode"]["kind"] == "wpad"
    check_pac_table(wpad["answers"], {"kind": "wpad", "steps": None, "pac_url": None, "script": None, "engine": "none"})


# ---------------------------------------------------------------------------------------
# PAC evaluation end to end, under a PAC configuration read from GSettings


def script_returning(expression: str) -> str:
    return "function FindProxyForURL(url, host) { return " + expression + "; }"


PAC_CASES = [
    # (url, keyword arguments, expected answer: a list of steps, or (code, message or None))
    ("http://a.example/", {"script": script_returning("'PROXY a.example:1; SOCKS5 b.example:2; DIRECT'")},
     ["http://a.example:1/", "socks5h://b.example:2", "direct"]),
    ("http://a.example/", {"script": script_returning("'HTTPS s.example:8443; SOCKS4 c.example:1080'")},
     ["https://s.example:8443/", "socks4://c.example:1080"]),
    # The script sees the URL without credentials and fragment; an https URL also without path and query.
    ("https://u:p@a.example:444/path?q=1#f", {"script": script_returning("'PROXY ' + (url == 'https://a.example:444/' ? 'seen' : 'wrong') + '.example:1'")},
     ["http://seen.example:1/"]),
    ("http://u:p@a.example/path?q=1#f", {"script": script_returning("'PROXY ' + (url == 'http://a.example/path?q=1' ? 'seen' : 'wrong') + '.example:1'")},
     ["http://seen.example:1/"]),
    ("http://[2001:db8::1]:8080/", {"script": script_returning("'PROXY ' + (host == '[2001:db8::1]' ? 'seen' : 'wrong') + '.example:1'")},
     ["http://seen.example:1/"]),
    # Policies.
    ("http://a.example/", {"script": script_returning("'PROXY ' + myIpAddress() + ':1'")}, ["http://127.0.0.1:1/"]),
    ("http://a.example/", {"script": script_returning("'PROXY ' + myIpAddress() + ':1'"), "policy": {"my_ip_address": "10.9.8.7"}},
     ["http://10.9.8.7:1/"]),
    ("http://a.example/", {"script": script_returning("dnsResolve('localhost') === null ? 'DIRECT' : 'PROXY resolved.example:1'")},
     ["direct"]),
    ("http://a.example/", {"script": script_returning("dnsResolve('localhost') === null ? 'DIRECT' : 'PROXY resolved.example:1'"),
                           "policy": {"resolve_dns": True}},
     ["direct"]),  # 127.0.0.1 is an internal address
    ("http://a.example/", {"script": script_returning("'PROXY ' + dnsResolve('localhost') + ':1'"),
                           "policy": {"resolve_dns": True, "allow_internal_addresses": True}},
     ["http://127.0.0.1:1/"]),
    # Failures.
    ("http://a.example/", {"script": "function FindProxyForURL(url, host) { for (;;) {} }", "policy": {"timeout": 0.2}},
     ("ERR_PAC_TIMEOUT", "PAC evaluation exceeded its 200ms budget")),
    ("http://a.example/", {"script": "function FindProxyForURL(url, host) { throw 'no'; }"},
     ("ERR_PAC_EVALUATION", "PAC evaluation failed: FindProxyForURL failed: no")),
    ("http://a.example/", {"script": "function FindProxyForURL(url, host) {"}, ("ERR_PAC_EVALUATION", None)),
    ("http://a.example/", {"script": "var x = 1;"}, ("ERR_PAC_EVALUATION", None)),
    ("http://a.example/", {"script": script_returning("'nonsense'")},
     ("ERR_PAC_INVALID_RESULT", 'PAC script returned no usable proxy candidate: "nonsense"')),
]


def test_scripts_stuck_inside_the_engine_give_their_workers_back(tmp_path):
    # Each call walks a length that an object merely claims, in one built-in that never looks
    # at the interrupt; more of them, one after another, than the process has PAC slots.
    runaway = "function FindProxyForURL(url, host) { Array.prototype.join.call({ length: 2 ** 53 - 1 }, ''); }"
    stuck = [["http://a.example/", {"script": runaway, "pac": "quickjs", "policy": {"timeout": 0.2}}]] * 12
    ordinary = [["http://a.example/", {"script": script_returning("'DIRECT'"), "pac": "quickjs"}]]
    keyfile = """
        [system/proxy]
        mode='auto'
        autoconfig-url='http://wpad.example/proxy.pac'
        """
    got = gsettings(tmp_path, keyfile, stuck + ordinary)
    assert [a.get("code") for a in got["answers"][:-1]] == ["ERR_PAC_TIMEOUT"] * len(stuck)
    assert without_repr(got["answers"][-1]) == dict(steps("direct"), engine="quickjs")


def test_pac_evaluation_end_to_end(tmp_path):
    keyfile = """
        [system/proxy]
        mode='auto'
        autoconfig-url='http://wpad.example/proxy.pac'
        """
    calls = [[url, dict(kwargs, pac="quickjs")] for url, kwargs, _ in PAC_CASES]
    got = gsettings(tmp_path, keyfile, calls)
    assert got["mode"]["kind"] == "pac"
    for (url, kwargs, want), answer in zip(PAC_CASES, got["answers"], strict=True):
        if isinstance(want, list):
            assert without_repr(answer) == dict(steps(*want), engine="quickjs"), (url, kwargs)
        else:
            code, message = want
            assert answer.get("code") == code, (url, kwargs, answer)
            if message is not None:
                assert answer["error"] == message


# ---------------------------------------------------------------------------------------
# Signals while a route waits for a PAC evaluation. Each case runs in a child interpreter
# that routes on its main thread under a PAC configuration read from kioslaverc, with a
# budget of 20 s; it prints "ready" just before the route it is about to have interrupted
# (the test sends SIGINT a second later when the case asks for it), then what came out.

SIGNAL_CHILD = textwrap.dedent(
    r"""
    import json, os, signal, sys, threading, time
    import corvane

    # Ctrl-C raises KeyboardInterrupt even when this child was started with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    NEVER = "function FindProxyForURL(url, host) { for (;;) {} }"
    QUICK = "function FindProxyForURL(url, host) { return 'DIRECT'; }"

    def ending_after(seconds):
        return ("function FindProxyForURL(url, host) { var end = Date.now() + %d;"
                " while (Date.now() < end) {} return 'DIRECT'; }" % (seconds * 1000))

    snapshot = corvane.read(env={}, precedence="ignore")
    assert snapshot.to_dict()["mode"]["kind"] == "pac"
    limit = max(4, len(os.sched_getaffinity(0)))  # the PAC slots of this process

    def route(script, timeout=20.0):
        return snapshot.route("http://a.example/", pac="quickjs", script=script,
                              policy=corvane.PacPolicy(timeout=timeout))

    def pac_workers():
        count = 0
        for task in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{task}/comm") as comm:
                    count += comm.read().strip() == "corvane-pac"
            except OSError:
                pass
        return count

    def hold_slots(count):
        # Scripts that never end take `count` slots, each routed by a thread of its own.
        for _ in range(count):
            threading.Thread(target=route, args=(NEVER,), daemon=True).start()
        while pac_workers() < count:
            time.sleep(0.01)

    def attempt(work):
        start = time.monotonic()
        try:
            value = work()
        except BaseException as e:
            return {"raised": type(e).__name__, "seconds": time.monotonic() - start, "start": start}
        return {"steps": value.steps, "seconds": time.monotonic() - start, "start": start}

    class Alarm(Exception):
        pass

    def ring(signum, frame):
        raise Alarm()

    handled = []
    case = sys.argv[1]
    if case == "sigint":
        print("ready", flush=True)
        out = attempt(lambda: route(NEVER))
    elif case == "alarm":
        signal.signal(signal.SIGALRM, ring)
        signal.alarm(1)
        out = attempt(lambda: route(NEVER))
    elif case == "handled":
        signal.signal(signal.SIGALRM, lambda signum, frame: handled.append(time.monotonic()))
        signal.alarm(1)
        out = attempt(lambda: route(ending_after(4)))
    elif case == "slot":
        hold_slots(limit)
        print("ready", flush=True)
        out = attempt(lambda: route(QUICK))
    elif case == "freed":
        # Every slot but one held; the interrupted route's evaluation keeps that one until
        # its script ends, then the next routes get it.
        hold_slots(limit - 1)
        print("ready", flush=True)
        out = attempt(lambda: route(ending_after(8)))
        out["after"] = [attempt(lambda: route(QUICK)).get("steps") for _ in range(2)]
    # The handler's times, counted from the start of the route.
    start = out.pop("start")
    out["handled"] = [t - start for t in handled]
    print(json.dumps(out), flush=True)
    os._exit(0)  # the threads holding slots are not waited for
    """
)


def interrupted(answer: dict, exception: str, within: float) -> bool:
    return answer["raised"] == exception and answer["seconds"] < within


@pytest.mark.parametrize(
    ("case", "send_sigint", "holds"),
    [
        # Ctrl-C a second into a route whose script never ends: KeyboardInterrupt, well
        # before the budget.
        ("sigint", True, lambda a: interrupted(a, "KeyboardInterrupt", 10)),
        # The time-out idiom: signal.alarm with a handler that raises.
        ("alarm", False, lambda a: interrupted(a, "Alarm", 10)),
        # A handler that does not raise runs during the route, which goes on to its answer.
        ("handled", False, lambda a: a.get("steps") == ["direct"] and len(a["handled"]) == 1
         and a["handled"][0] < a["seconds"] - 1),
        # Waiting for a slot while scripts that never end hold every one.
        ("slot", True, lambda a: interrupted(a, "KeyboardInterrupt", 10)),
        # The slot of the interrupted route is freed when its script ends; later routes work.
        ("freed", True, lambda a: interrupted(a, "KeyboardInterrupt", 5) and a["after"] == [["direct"]] * 2),
    ],
)
def test_signals_are_handled_while_a_route_waits_for_pac(tmp_path, case, send_sigint, holds):
    session = Session(tmp_path, "KDE")
    session.kioslaverc("[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.example/p.pac\n")
    child = subprocess.Popen(
        [sys.executable, "-c", SIGNAL_CHILD, case],
        env=session.env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        if send_sigint:
            assert child.stdout.readline() == "ready\n"
            time.sleep(1)
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, err
    answer = json.loads(out.splitlines()[-1])
    assert holds(answer), answer
