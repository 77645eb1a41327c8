"""read() end to end, each scenario in a child interpreter with its own session: the
environment variables, GSettings (keyfile backend), kioslaverc files, the sandbox road;
the snapshot as to_dict(), repr() and diagnostics."""

import json
import re
import subprocess
import sys
import textwrap

import pytest

from scenario import PortalBus, Session
from siphash13 import diagnostics_hash
from stubcheck import load_stub, mismatch

STUB = load_stub()

ENV_BYPASS = {
    "patterns": [],
    "implicit": "Broad",
    "exclude_simple_hostnames": False,
    "reversed_exceptions": False,
    "require_explicit_port": False,
    "ipv4_mapped_as_ipv4": True,
    "strip_trailing_dot": True,
    "rejected": [],
}


def gsettings_bypass(patterns, rejected=()):
    return {
        "patterns": list(patterns),
        "implicit": "Empty",
        "exclude_simple_hostnames": False,
        "reversed_exceptions": False,
        "require_explicit_port": True,
        "ipv4_mapped_as_ipv4": False,
        "strip_trailing_dot": False,
        "rejected": list(rejected),
    }


def kioslaverc_bypass(patterns, reversed_exceptions=False):
    return {
        "patterns": list(patterns),
        "implicit": "Empty",
        "exclude_simple_hostnames": False,
        "reversed_exceptions": reversed_exceptions,
        "require_explicit_port": False,
        "ipv4_mapped_as_ipv4": False,
        "strip_trailing_dot": False,
        "rejected": [],
    }


def use(host, port, scheme=None, username=None, password=None, state=None):
    return {
        "kind": "use",
        "scheme": scheme,
        "host": host,
        "port": port,
        "username": username,
        "password": password,
        "password_state": state,
    }


DISABLED = {"kind": "disabled"}
DIRECT = {"kind": "direct"}
WPAD = {"kind": "wpad"}


def manual(proxies, bypass, rejected=()):
    return {"kind": "manual", "proxies": proxies, "bypass": bypass, "rejected": list(rejected)}


def ordered(value):
    """Dicts as lists of pairs, so that comparing also compares the order of the keys."""
    if isinstance(value, dict):
        return [(k, ordered(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [ordered(v) for v in value]
    return value


def snapshot(mode, sources, fallbacks=(), rejected=(), os_readable=True):
    return {
        "mode": mode,
        "sources": [{"source": name, "mode": m} for name, m in sources],
        "fallbacks": list(fallbacks),
        "rejected": list(rejected),
        "os_readable": os_readable,
    }


def read_ok(session: Session, **kwargs) -> dict:
    """A reading that must succeed; its dict must have the shape the stub describes, and the
    diagnostics must agree with the dict and hash as the documented SipHash does."""
    answer = session.read(**kwargs)
    assert "error" not in answer, answer
    problem = mismatch(answer["dict"], STUB.SnapshotDict)
    assert problem is None, problem
    d = answer["dict"]
    os_readable, sources, fallbacks, rejected = answer["diagnostics"]
    assert os_readable == d["os_readable"]
    assert sources == [s["source"] for s in d["sources"]]
    assert fallbacks == d["fallbacks"]
    assert rejected == d["rejected"]
    assert answer["diagnostics_repr"] == (
        f"Diagnostics(os_readable={os_readable!r}, sources={sources!r}, fallbacks={fallbacks!r}, "
        f"rejected={rejected!r})"
    )
    assert answer["hash"] == diagnostics_hash(os_readable, sources, fallbacks, rejected)
    return answer


def read_error(session: Session, **kwargs) -> tuple[str, str]:
    answer = session.read(**kwargs)
    assert "error" in answer, answer
    return tuple(answer["error"])


def assert_dict(answer: dict, expected: dict) -> None:
    assert ordered(answer["dict"]) == ordered(expected)


SNAPSHOT_REPR = re.compile(
    r"<Snapshot os_readable=(True|False) ProxyConfig \{ effective: (.*), sources: \[(.*)\], fallbacks: \[(.*)\], "
    r"captured_at: SystemTime \{ tv_sec: \d+, tv_nsec: \d+ \} \}>"
)


@pytest.fixture
def session(tmp_path) -> Session:
    return Session(tmp_path)


@pytest.fixture
def bare(tmp_path) -> Session:
    """A session with no desktop store at all: no GSettings schema, no kioslaverc."""
    return Session(tmp_path).without_gsettings_schema()


# ---------------------------------------------------------------------------------------
# No desktop store: the environment alone


def test_no_store_and_no_variables_is_direct_and_not_os_readable(bare):
    for kwargs in ({}, {"env": {}}, {"precedence": "ignore"}, {"precedence": "after-system"}):
        answer = read_ok(bare, **kwargs)
        assert_dict(answer, snapshot(DIRECT, [], os_readable=False))
        assert list(answer["dict"]) == ["mode", "sources", "fallbacks", "rejected", "os_readable"]
        match = SNAPSHOT_REPR.fullmatch(answer["repr"])
        assert match is not None, answer["repr"]
        assert match.groups() == ("False", "Direct", "", "")
        assert answer["diagnostics_repr"] == "Diagnostics(os_readable=False, sources=[], fallbacks=[], rejected=[])"


def test_http_proxy_from_the_env_argument(bare):
    mode = manual({"http": use("proxy", 3128, "http")}, ENV_BYPASS)
    for env in ({"http_proxy": "http://proxy:3128"}, [("http_proxy", "http://proxy:3128")]):
        for precedence in (None, "before-system", "after-system"):
            answer = read_ok(bare, env=env, precedence=precedence)
            assert_dict(answer, snapshot(mode, [("Env", mode)], os_readable=False))


@pytest.mark.parametrize(
    ("value", "host"),
    [
        ("http://[::1]:3128", "[::1]"),
        ("http://[0:0:0:0:0:0:0:1]:3128", "[::1]"),
        ("http://[::ffff:127.0.0.1]:3128", "[::ffff:127.0.0.1]"),
        ("http://[0:0:0:0:0:ffff:7f00:1]:3128", "[::ffff:127.0.0.1]"),
        ("http://[2001:DB8:0:0:1:0:0:1]:3128", "[2001:db8::1:0:0:1]"),
    ],
)
def test_ipv6_proxy_hosts_in_their_standard_text_form(bare, value, host):
    mode = manual({"http": use(host, 3128, "http")}, ENV_BYPASS)
    assert_dict(read_ok(bare, env={"http_proxy": value}), snapshot(mode, [("Env", mode)], os_readable=False))


def test_env_argument_replaces_the_process_environment(bare):
    bare.env["HTTPS_PROXY"] = "https://alice:s3cret@proxy:8443"
    from_process = read_ok(bare)
    mode = manual({"https": use("proxy", 8443, "https", "alice", "s3cret", "Present")}, ENV_BYPASS)
    assert_dict(from_process, snapshot(mode, [("Env", mode)], os_readable=False))
    # An env mapping is read instead, even an empty one.
    assert_dict(read_ok(bare, env={}), snapshot(DIRECT, [], os_readable=False))
    only_ftp = read_ok(bare, env={"ftp_proxy": "f:21"})
    assert only_ftp["dict"]["mode"]["proxies"] == {"ftp": use("f", 21)}


def test_without_env_the_process_environment_is_read_not_os_environ(bare):
    # os.putenv changes the process environment behind os.environ's back; a read without
    # `env` sees it, and sees a variable that os.environ still shows but that is gone.
    code = textwrap.dedent("""
        import json, os
        import corvane
        os.putenv("https_proxy", "http://putenv.example:3128")
        os.environ["http_proxy"] = "http://environ.example:8080"
        os.unsetenv("http_proxy")
        proxies = corvane.read().to_dict()["mode"]["proxies"]
        print(json.dumps({kind: entry["host"] for kind, entry in proxies.items()}))
    """)
    result = subprocess.run(
        [sys.executable, "-c", code], env=bare.env, capture_output=True, text=True, timeout=120, check=False
    )
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {"https": "putenv.example"}


def test_ignore_reads_no_variable_at_all(bare):
    bare.env["http_proxy"] = "bad value ::"
    for kwargs in ({}, {"env": {"http_proxy": "bad value ::"}}):
        answer = read_ok(bare, precedence="ignore", **kwargs)
        assert_dict(answer, snapshot(DIRECT, [], os_readable=False))


def test_env_layer_with_rejected_values_and_no_proxy(bare):
    env = {"http_proxy": "bad value", "HTTPS_PROXY": "ftp://proxy", "all_proxy": "", "no_proxy": ".corp, [::1"}
    answer = read_ok(bare, env=env)
    http_rejected = 'InvalidProxyEndpoint from EnvironmentVariable("http_proxy"): bad value'
    https_rejected = 'InvalidProxyEndpoint from EnvironmentVariable("https_proxy"): ftp://proxy'
    mode = answer["dict"]["mode"]
    assert ordered(mode["proxies"]) == ordered(
        {
            "http": {"kind": "unusable", "rejected": http_rejected},
            "https": {"kind": "unusable", "rejected": https_rejected},
            "all": DISABLED,
        }
    )
    assert mode["rejected"] == [http_rejected, https_rejected]
    assert mode["bypass"]["patterns"] == [".corp"]
    (bypass_rejected,) = mode["bypass"]["rejected"]
    assert bypass_rejected.startswith("InvalidBypassPattern from BypassList: ")
    # Each rejected value once in the top-level list: the mode's own, then its bypass list's.
    assert answer["dict"]["rejected"] == [http_rejected, https_rejected, bypass_rejected]
    assert answer["diagnostics"][3] == answer["dict"]["rejected"]


def test_lone_surrogates_in_the_env_argument(bare):
    # The key with a lone surrogate is dropped; the value is read with U+FFFD in its place.
    answer = read_ok(bare, env={"http_proxy\ud800": "http://a:1", "https_proxy": "p\udc80"})
    # A layer that only rejected something is listed for its diagnostics, not in force.
    assert answer["dict"]["mode"] == DIRECT
    (env,) = answer["dict"]["sources"]
    mode = env["mode"]
    assert list(mode["proxies"]) == ["https"]
    (rejected,) = mode["rejected"]
    # Each of the three bytes of the encoded surrogate becomes U+FFFD.
    assert rejected == 'InvalidProxyEndpoint from EnvironmentVariable("https_proxy"): p\ufffd\ufffd\ufffd'


# ---------------------------------------------------------------------------------------
# Credentials: in to_dict() only


PASSWORD_CASES = [
    # (value of http_proxy, user name and password as to_dict gives them)
    ("http://alice:p%40ss%2Fw%20rd@proxy:3128", "alice", "p@ss/w rd"),
    ("http://alice:p@ss@proxy:3128", "alice", "p@ss"),
    ("socks5://bob:a:b:c@proxy:1080", "bob", "a:b:c"),
]


@pytest.mark.parametrize(("value", "user", "password"), PASSWORD_CASES)
def test_password_in_to_dict_and_nowhere_else(bare, value, user, password):
    answer = read_ok(bare, env={"http_proxy": value})
    entry = answer["dict"]["mode"]["proxies"]["http"]
    assert (entry["username"], entry["password"], entry["password_state"]) == (user, password, "Present")
    for text in (answer["repr"], answer["diagnostics_repr"], json.dumps(answer["diagnostics"])):
        assert password not in text
        assert "p%40ss" not in text
    assert f'username: "{user}", password: Some("***")' in answer["repr"]


def test_rejected_value_with_credentials_is_masked_everywhere(bare):
    answer = read_ok(bare, env={"http_proxy": "http://alice:t0ps3cret@[::1"})
    whole = json.dumps(answer)
    assert "t0ps3cret" not in whole
    (rejected,) = answer["dict"]["rejected"]
    assert rejected.startswith('InvalidProxyEndpoint from EnvironmentVariable("http_proxy"): ')


# ---------------------------------------------------------------------------------------
# GSettings through the keyfile backend


def test_gsettings_at_its_defaults_is_readable_and_direct(session):
    assert_dict(read_ok(session, env={}), snapshot(DIRECT, []))


def test_gsettings_manual(session):
    session.gsettings("mode", "'manual'")
    session.gsettings("use-same-proxy", "false")
    session.gsettings("http.host", "'proxy'")
    session.gsettings("http.port", "3128")
    session.gsettings("socks.host", "'sock'")
    session.gsettings("ignore-hosts", "['localhost', '*.corp', '10.0.0.0/8']")
    answer = read_ok(session, env={})
    mode = manual(
        {
            "http": use("proxy", 3128),
            "https": use("proxy", 3128),
            "socks": use("sock", 1080, "socks5"),
            "all": use("sock", 1080, "socks5"),
        },
        # A domain that also matches itself is written without its leading dot.
        gsettings_bypass(["localhost", "corp", "10.0.0.0/8"]),
    )
    assert_dict(answer, snapshot(mode, [("GSettings", mode)]))
    assert answer["diagnostics_repr"] == "Diagnostics(os_readable=True, sources=['GSettings'], fallbacks=[], rejected=[])"


def test_gsettings_user_name_without_password(session):
    session.gsettings("mode", "'manual'")
    session.gsettings("use-same-proxy", "false")
    session.gsettings("http.host", "'http://x:inhost@proxy:3128'")
    session.gsettings("http.use-authentication", "true")
    session.gsettings("http.authentication-user", "' alice '")
    session.gsettings("http.authentication-password", "'never-read'")
    answer = read_ok(session, env={})
    # The port key (the schema's 8080 here) replaces the one written in the host text.
    assert answer["dict"]["mode"]["proxies"]["http"] == use("proxy", 8080, "http", "alice", None, "NotRead")
    assert "never-read" not in json.dumps(answer)
    assert "inhost" not in json.dumps(answer)


@pytest.mark.parametrize(
    ("settings", "mode"),
    [
        ([("mode", "'none'")], DIRECT),
        ([("mode", "'auto'")], WPAD),
        ([("mode", "'auto'"), ("autoconfig-url", "'  '")], WPAD),
        (
            [("mode", "'auto'"), ("autoconfig-url", "'http://u:s3cret@wpad.corp:8080/proxy.pac'")],
            {"kind": "pac", "url": "http://u:s3cret@wpad.corp:8080/proxy.pac", "rejected": []},
        ),
    ],
)
def test_gsettings_other_modes(session, settings, mode):
    for key, value in settings:
        session.gsettings(key, value)
    answer = read_ok(session, env={})
    assert_dict(answer, snapshot(mode, [("GSettings", mode)]))
    # The PAC URL keeps its password in to_dict() only.
    assert "s3cret" not in answer["repr"]


def test_gsettings_relative_pac_url_fails_the_read(session):
    session.gsettings("mode", "'auto'")
    session.gsettings("autoconfig-url", "'//u:s3cret@wpad/proxy.pac'")
    code, message = read_error(session, env={})
    assert code == "ERR_INVALID_PROXY_URL"
    assert message.startswith("invalid proxy URL ")
    assert message.endswith(": relative URL without a base")
    assert "s3cret" not in message


@pytest.fixture
def gsettings_manual(session) -> Session:
    session.gsettings("mode", "'manual'")
    session.gsettings("use-same-proxy", "false")
    session.gsettings("http.host", "'sys'")
    session.gsettings("ignore-hosts", "@as []")
    return session


SYSTEM_MODE = manual({"http": use("sys", 8080), "https": use("sys", 8080), "ftp": DISABLED, "socks": DISABLED},
                     gsettings_bypass([]))
ENV_MODE = manual({"http": use("env", 3128)}, ENV_BYPASS)


@pytest.mark.parametrize(
    ("precedence", "expected"),
    [
        (None, snapshot(ENV_MODE, [("Env", ENV_MODE), ("GSettings", SYSTEM_MODE)])),
        ("before-system", snapshot(ENV_MODE, [("Env", ENV_MODE), ("GSettings", SYSTEM_MODE)])),
        ("after-system", snapshot(SYSTEM_MODE, [("GSettings", SYSTEM_MODE), ("Env", ENV_MODE)])),
        ("ignore", snapshot(SYSTEM_MODE, [("GSettings", SYSTEM_MODE)])),
    ],
)
def test_precedence_layers_the_environment(gsettings_manual, precedence, expected):
    assert_dict(read_ok(gsettings_manual, env={"http_proxy": "env:3128"}, precedence=precedence), expected)


def test_after_system_over_a_direct_reading(session):
    session.gsettings("mode", "'none'")
    answer = read_ok(session, env={"http_proxy": "env:3128"}, precedence="after-system")
    assert_dict(answer, snapshot(DIRECT, [("GSettings", DIRECT), ("Env", ENV_MODE)]))


# ---------------------------------------------------------------------------------------
# kioslaverc


@pytest.fixture
def kde(tmp_path) -> Session:
    return Session(tmp_path, desktop="KDE")


def test_kioslaverc_manual(kde):
    kde.kioslaverc(
        textwrap.dedent(
            """\
            [Proxy Settings]
            ProxyType=1
            httpProxy=proxy.example 3128
            httpsProxy=http://u:s3cret@[::1]:8443
            socksProxy=socks.example:1081
            NoProxyFor=.corp,localhost
            ReversedException=true
            """
        )
    )
    answer = read_ok(kde, env={})
    mode = manual(
        {
            "http": use("proxy.example", 3128),
            "https": use("[::1]", 8443, "http", "u", "s3cret", "Present"),
            "socks": use("socks.example", 1081, "socks5"),
            "all": use("socks.example", 1081, "socks5"),
        },
        kioslaverc_bypass([".corp", "localhost"], reversed_exceptions=True),
    )
    assert_dict(answer, snapshot(mode, [("Kioslaverc", mode)]))
    assert "s3cret" not in answer["repr"]


def test_kioslaverc_three_files_merge_lowest_first(kde):
    low, mid = kde.system_dirs[1], kde.system_dirs[0]
    kde.kioslaverc("[Proxy Settings]\nProxyType=1\nhttpProxy=low:1\nftpProxy=ftp.low:21\n", low)
    kde.kioslaverc("[Proxy Settings]\nhttpProxy=mid:2\nhttpsProxy=mid:3\n", mid)
    kde.kioslaverc("[Proxy Settings]\nhttpProxy=user:4\n")
    proxies = read_ok(kde, env={})["dict"]["mode"]["proxies"]
    assert ordered(proxies) == ordered({"http": use("user", 4), "https": use("mid", 3), "ftp": use("ftp.low", 21)})
    # A locked group in a system file holds against the user's file.
    kde.kioslaverc("[Proxy Settings][$i]\nhttpProxy=mid:2\n", mid)
    proxies = read_ok(kde, env={})["dict"]["mode"]["proxies"]
    assert ordered(proxies) == ordered({"http": use("mid", 2), "ftp": use("ftp.low", 21)})


def test_kde_puts_kioslaverc_before_gsettings_and_gnome_the_reverse(tmp_path):
    for desktop, order in (("KDE", ["Kioslaverc", "GSettings"]), ("GNOME", ["GSettings", "Kioslaverc"])):
        s = Session(tmp_path / desktop, desktop=desktop)
        s.kioslaverc("[Proxy Settings]\nProxyType=3\n")
        s.gsettings("mode", "'none'")
        answer = read_ok(s, env={})
        assert [e["source"] for e in answer["dict"]["sources"]] == order
        assert answer["dict"]["mode"] == (WPAD if desktop == "KDE" else DIRECT)
        # The env argument never feeds the desktop detection.
        other = "GNOME" if desktop == "KDE" else "KDE"
        again = read_ok(s, env={"XDG_CURRENT_DESKTOP": other})
        assert [e["source"] for e in again["dict"]["sources"]] == order


def test_unreadable_second_store_becomes_a_fallback(session):
    session.gsettings("mode", "'auto'")
    (session.config / "kioslaverc").mkdir()
    answer = read_ok(session, env={})
    assert_dict(answer, snapshot(WPAD, [("GSettings", WPAD)], fallbacks=["Kioslaverc"]))
    assert answer["diagnostics"][2] == ["Kioslaverc"]


def test_unreadable_store_fails_when_no_other_store_gave_a_mode(session):
    path = session.config / "kioslaverc"
    path.write_bytes(b"[Proxy Settings]\nProxyType=1\nhttpProxy=\xff\n")
    code, message = read_error(session, env={})
    assert (code, message) == ("ERR_IO", f"reading {path}")


def test_kioslaverc_environment_mode_reads_the_process_environment(kde):
    kde.kioslaverc("[Proxy Settings]\nProxyType=4\nhttpProxy=MY_PROXY\nNoProxyFor=MY_NO_PROXY\n")
    kde.env["MY_PROXY"] = "proxy:3128"
    kde.env["MY_NO_PROXY"] = ".corp"
    answer = read_ok(kde, env={})
    mode = manual({"http": use("proxy", 3128)}, kioslaverc_bypass([".corp"]))
    assert_dict(answer, snapshot(mode, [("KioslavercEnv", mode)]))


def test_kioslaverc_environment_mode_cgi_guard(kde):
    kde.kioslaverc("[Proxy Settings]\nProxyType=4\nhttpProxy=HTTP_PROXY\n")
    kde.env.update(REQUEST_METHOD="GET", HTTP_PROXY="proxy:3128")
    assert read_error(kde, precedence="ignore") == (
        "ERR_CGI_HTTP_PROXY",
        "refusing to use HTTP_PROXY value in CGI environment",
    )


# ---------------------------------------------------------------------------------------
# Sandboxes


def snap_session(tmp_path, confinement: str) -> Session:
    s = Session(tmp_path)
    snap = tmp_path / "snap"
    (snap / "meta").mkdir(parents=True)
    (snap / "meta" / "snap.yaml").write_text(f"name: x\nconfinement: {confinement}\n")
    s.env["SNAP"] = str(snap)
    return s


def test_strict_snap_without_a_session_bus_fails_with_sandboxed(tmp_path):
    s = snap_session(tmp_path, "strict")
    s.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={tmp_path}/no-bus"
    code, message = read_error(s, env={})
    assert code == "ERR_SANDBOXED"
    assert message.startswith("running inside a Snap sandbox: the session bus is not reachable (")
    assert message.endswith(
        "); GSettings cannot be trusted here because GLib would answer from the keyfile backend with the "
        "schema default mode='none'"
    )


@pytest.fixture
def portal(tmp_path, build_dir):
    """Starts the portal stand-in with the answers given; stops it after the test."""
    buses = []

    def start(**answers):
        bus = PortalBus(tmp_path / f"bus{len(buses)}", build_dir / "tests" / "corvane_portal_peer", answers)
        buses.append(bus)
        return bus

    yield start
    for bus in buses:
        bus.close()


PORTAL_BYPASS = {
    "patterns": [],
    "implicit": "Empty",
    "exclude_simple_hostnames": False,
    "reversed_exceptions": False,
    "require_explicit_port": False,
    "ipv4_mapped_as_ipv4": False,
    "strip_trailing_dot": False,
    "rejected": [],
}


def test_strict_snap_asks_the_portal(tmp_path, portal):
    bus = portal(http="http://u:s3cret@proxy:3128", socks="  |socks5://s:1080|direct://")
    s = snap_session(tmp_path, "strict")
    s.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    # The desktop stores are not consulted inside the sandbox.
    s.gsettings("mode", "'auto'")
    answer = read_ok(s, env={"https_proxy": "env:3128"}, precedence="after-system")
    mode = manual(
        {
            "http": use("proxy", 3128, "http", "u", "s3cret", "Present"),
            "https": DISABLED,
            "ftp": DISABLED,
            "socks": use("s", 1080, "socks5"),
            "all": DISABLED,
        },
        PORTAL_BYPASS,
    )
    env_mode = manual({"https": use("env", 3128)}, ENV_BYPASS)
    assert_dict(answer, snapshot(mode, [("Portal", mode), ("Env", env_mode)]))
    assert "s3cret" not in answer["repr"]
    schemes = [uri.split("://")[0] for uri in bus.asked()]
    assert schemes == ["http", "https", "ftp", "socks", "none"]


def test_portal_answering_direct_everywhere(tmp_path, portal):
    bus = portal()
    s = snap_session(tmp_path, "strict")
    s.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    assert_dict(read_ok(s, env={}), snapshot(DIRECT, [("Portal", DIRECT)]))


def test_portal_failure_fails_the_read(tmp_path, portal):
    bus = portal(https="!error")
    s = snap_session(tmp_path, "strict")
    s.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    code, message = read_error(s, env={})
    assert code == "ERR_SANDBOXED"
    assert message.startswith("running inside a Snap sandbox: the ProxyResolver portal call failed for https://")
    # Later probes are not asked.
    assert [uri.split("://")[0] for uri in bus.asked()] == ["http", "https"]


def test_other_threads_run_while_the_system_is_read(tmp_path, portal):
    # The portal never answers the first probe, so the read waits out its 5 s timeout.
    bus = portal(http="!hang")
    s = snap_session(tmp_path, "strict")
    s.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    code = textwrap.dedent(
        """\
        import threading, time, corvane
        outcome = []
        def reader():
            try:
                corvane.read(env={})
            except corvane.CorvaneError as e:
                outcome.append(e.code)
        t = threading.Thread(target=reader)
        t.start()
        time.sleep(0.5)
        # Only possible while the reader has let go of the interpreter.
        print("reader still reading:", t.is_alive())
        t.join()
        print(outcome)
        """
    )
    result = subprocess.run(
        [sys.executable, "-c", code], env=s.env, capture_output=True, text=True, timeout=120, check=False
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["reader still reading: True", "['ERR_SANDBOXED']"]


def test_children_of_fork_and_the_portal(tmp_path, portal):
    # GLib's D-Bus thread stays with the parent: in a child forked after the process first
    # asked the portal, every lookup would wait for it and fail after the bus's time-out, so
    # the child is told at once. A child forked before that asks the portal itself.
    bus = portal(http="http://proxy:3128")
    s = snap_session(tmp_path, "strict")
    s.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    code = textwrap.dedent(
        """\
        import json, os, time, warnings, corvane
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running

        def outcome():
            try:
                return corvane.read(env={}).to_dict()["mode"]["proxies"]["http"]["host"]
            except corvane.CorvaneError as e:
                return [e.code, str(e)]

        def watch_outcome():
            try:
                corvane.watch(lambda err, snapshot: None, env={}, poll_interval=3600).close()
                return None
            except corvane.CorvaneError as e:
                return [e.code, str(e)]

        def in_child(*calls):
            reader, writer = os.pipe()
            pid = os.fork()
            if pid == 0:
                with os.fdopen(writer, "w") as out:
                    json.dump([call() for call in calls], out)
                os._exit(0)
            os.close(writer)
            with os.fdopen(reader) as got:
                answer = json.loads(got.read() or "null")
            os.waitpid(pid, 0)
            return answer

        before = in_child(outcome, watch_outcome)
        parent = outcome()
        after = in_child(outcome, watch_outcome)
        print(json.dumps({"before": before, "parent": parent, "after": after, "again": outcome()}))
        """
    )
    result = subprocess.run(
        [sys.executable, "-c", code], env=s.env, capture_output=True, text=True, timeout=120, check=False
    )
    assert result.returncode == 0, result.stderr
    answer = json.loads(result.stdout.splitlines()[-1])
    assert answer["before"] == ["proxy", None]
    assert (answer["parent"], answer["again"]) == ("proxy", "proxy")
    refused = [
        "ERR_SANDBOXED",
        "running inside a Snap sandbox: the session bus is not reachable from a child of fork (GLib's D-Bus thread "
        "stayed with the parent process); GSettings cannot be trusted here because GLib would answer from the "
        "keyfile backend with the schema default mode='none'",
    ]
    assert answer["after"] == [refused, refused]
    # The first child read twice (its watch's first reading); the refused child asked nothing.
    assert [uri.split("://")[0] for uri in bus.asked()] == ["http", "https", "ftp", "socks", "none"] * 4


def test_classic_snap_reads_the_desktop_stores(tmp_path):
    s = snap_session(tmp_path, "classic")
    s.gsettings("mode", "'auto'")
    assert_dict(read_ok(s, env={}), snapshot(WPAD, [("GSettings", WPAD)]))


# ---------------------------------------------------------------------------------------
# Threads


def test_many_threads_reading_at_once_agree(session):
    session.gsettings("mode", "'manual'")
    session.gsettings("http.host", "'proxy'")
    session.kioslaverc("[Proxy Settings]\nProxyType=1\nftpProxy=f:21\n")
    code = textwrap.dedent(
        """\
        import json, threading, corvane
        barrier = threading.Barrier(16)
        results, errors = [], []
        def work():
            barrier.wait()
            try:
                for _ in range(25):
                    s = corvane.read(env={"https_proxy": "h:1"})
                    results.append((json.dumps(s.to_dict()), repr(s.diagnostics())))
            except BaseException as e:
                errors.append(repr(e))
        threads = [threading.Thread(target=work) for _ in range(16)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(json.dumps({"count": len(results), "distinct": len(set(results)), "errors": errors}))
        """
    )
    result = subprocess.run(
        [sys.executable, "-c", code], env=session.env, capture_output=True, text=True, timeout=300, check=False
    )
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {"count": 400, "distinct": 1, "errors": []}
