"""The real-time signal that stops overrunning PAC scripts, seen from Python programs that use
real-time signals themselves: each case is a child interpreter that routes with PAC scripts,
handles, ignores, blocks or waits for signals, and reports what it saw."""

import json
import subprocess
import sys
import textwrap

import pytest

from scenario import Session

# What every child starts with: a snapshot in a PAC mode, routing helpers, and a way to see
# which real-time signals carry a handler that Python did not put there (the stop's: Python
# shows it as SIG_DFL).
PRELUDE = r"""
import ctypes, json, os, signal, sys, threading, time
import corvane

snap = corvane.read(env={}, precedence="ignore")
ORDINARY = "function FindProxyForURL(url, host) { return 'DIRECT'; }"
# One built-in call that never looks at the engine's interrupt: only the stop ends it.
RUNAWAY = "function FindProxyForURL(url, host) { Array.prototype.join.call({ length: 2 ** 53 - 1 }, ''); }"
# More runaways than the process has PAC slots: without the stop the last ones find none.
RUNAWAYS = max(4, len(os.sched_getaffinity(0))) + 3

def route(script, timeout=10.0):
    try:
        return snap.route("http://a.example/", pac="quickjs", script=script,
                          policy=corvane.PacPolicy(timeout=timeout)).steps
    except corvane.CorvaneError as e:
        return e.code

def runaways():
    return [route(RUNAWAY, 0.2) for _ in range(RUNAWAYS)]

class Sigaction(ctypes.Structure):  # glibc's layout, the same on x86_64 and 32-bit ARM
    _fields_ = [("handler", ctypes.c_void_p),
                ("mask", ctypes.c_ulong * (128 // ctypes.sizeof(ctypes.c_ulong))),
                ("flags", ctypes.c_int),
                ("restorer", ctypes.c_void_p)]

libc = ctypes.CDLL(None, use_errno=True)

def foreign_handlers():
    found = []
    for s in range(signal.SIGRTMIN, signal.SIGRTMAX + 1):
        action = Sigaction()
        if libc.sigaction(s, None, ctypes.byref(action)) != 0:
            continue
        if (action.handler or 0) not in (0, 1) and signal.getsignal(s) == signal.SIG_DFL:
            found.append(s)
    return found

calls = []
def handler(signo, frame):
    calls.append(signo)

def report(**fields):
    print(json.dumps(fields), flush=True)
"""

KEYFILE = """
[system/proxy]
mode='auto'
autoconfig-url='http://wpad.example/proxy.pac'
"""


def run_child(tmp_path, body: str) -> tuple[subprocess.CompletedProcess, dict]:
    session = Session(tmp_path, "GNOME")
    path = session.config / "glib-2.0" / "settings"
    path.mkdir(parents=True)
    (path / "keyfile").write_text(KEYFILE)
    result = subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(body)],
        capture_output=True,
        text=True,
        env=session.env,
        timeout=300,
        check=False,
    )
    lines = result.stdout.splitlines()
    return result, (json.loads(lines[-1]) if lines else {})


# After its first route the program puts an action of its own on the stop's signal: its
# handler, the default or the ignore action, or its handler and then what getsignal() said
# before (the usual save-and-restore, which puts SIG_DFL back).
@pytest.mark.parametrize(
    "actions",
    [["handler"], ["SIG_DFL"], ["SIG_IGN"], ["handler", "saved"]],
    ids=["own-handler", "default", "ignore", "saved-and-restored"],
)
def test_a_program_that_takes_the_signal_is_left_alone_and_runaways_still_end(tmp_path, actions):
    result, got = run_child(
        tmp_path,
        f"""
        first = route(ORDINARY)
        taken = foreign_handlers()
        for s in taken:
            saved = signal.getsignal(s)
            for action in {actions!r}:
                signal.signal(s, {{"handler": handler, "SIG_DFL": signal.SIG_DFL, "SIG_IGN": signal.SIG_IGN,
                                   "saved": saved}}[action])
        ran = runaways()
        report(first=first, taken=taken, runaways=ran, after=route(ORDINARY), calls=len(calls),
               now=foreign_handlers())
        """,
    )
    assert result.returncode == 0, result.stderr
    assert got["first"] == ["direct"]
    assert len(got["taken"]) == 1, got
    assert got["calls"] == 0, got
    assert got["runaways"] == ["ERR_PAC_TIMEOUT"] * len(got["runaways"]), got
    assert got["after"] == ["direct"], got
    # Stopped through another signal, chosen when the program took the first.
    assert len(got["now"]) == 1 and got["now"] != got["taken"], got


# A program that blocks signals (to wait for them with sigwait) before its first route:
# the stop picks one it does not block.
def test_the_stop_prefers_a_signal_the_program_does_not_block(tmp_path):
    result, got = run_child(
        tmp_path,
        """
        upper = set(range((signal.SIGRTMIN + signal.SIGRTMAX) // 2, signal.SIGRTMAX + 1))
        signal.pthread_sigmask(signal.SIG_BLOCK, upper)
        first = route(ORDINARY)
        report(first=first, upper=sorted(upper), taken=foreign_handlers(), runaways=runaways(),
               after=route(ORDINARY))
        """,
    )
    assert result.returncode == 0, result.stderr
    assert got["first"] == ["direct"]
    assert len(got["taken"]) == 1 and got["taken"][0] not in got["upper"], got
    assert got["runaways"] == ["ERR_PAC_TIMEOUT"] * len(got["runaways"]), got
    assert got["after"] == ["direct"], got


# After its first route the program blocks the stop's signal and takes it with sigwaitinfo
# on a thread of its own; signals sent to the process reach that thread, not a PAC worker.
def test_signals_sent_to_the_process_reach_the_programs_sigwait_thread(tmp_path):
    result, got = run_child(
        tmp_path,
        """
        route(ORDINARY)
        taken = foreign_handlers()
        s = taken[0]
        signal.pthread_sigmask(signal.SIG_BLOCK, {s})
        received = []
        def wait():
            for _ in range(10):
                info = signal.sigtimedwait({s}, 30)
                if info is None:
                    return
                received.append(info.si_signo)
        waiter = threading.Thread(target=wait)
        waiter.start()
        # The workers run scripts, ordinary ones and runaways the stop ends, in between.
        routes = [route(ORDINARY), route(RUNAWAY, 0.2), route(ORDINARY)]
        time.sleep(0.5)  # the workers prepare their next runtimes, then wait for work
        for _ in range(10):
            os.kill(os.getpid(), s)
            time.sleep(0.05)
        waiter.join()
        report(taken=taken, routes=routes, received=len(received))
        """,
    )
    assert result.returncode == 0, result.stderr
    assert len(got["taken"]) == 1, got
    assert got["routes"] == [["direct"], "ERR_PAC_TIMEOUT", ["direct"]], got
    assert got["received"] == 10, got


# A program that handles every real-time signal before its first route leaves the stop none:
# scripts then run without it; nothing crashes, the program's handlers get no calls, and a
# runaway loop of the script's own code still ends at its deadline through the engine's
# interrupt.
def test_with_every_real_time_signal_handled_routes_still_work(tmp_path):
    result, got = run_child(
        tmp_path,
        """
        handled = []
        for s in range(signal.SIGRTMIN, signal.SIGRTMAX + 1):
            try:
                signal.signal(s, handler)
                handled.append(s)
            except (OSError, ValueError):
                pass  # one the platform keeps for itself
        loop = "function FindProxyForURL(url, host) { for (;;) {} }"
        search = "function FindProxyForURL(url, host) { var s = 'a'.repeat(1e6); for (;;) s.lastIndexOf('b'); }"
        report(handled=len(handled), routes=[route(ORDINARY), route(loop, 0.2), route(search, 0.2), route(ORDINARY)],
               calls=len(calls), taken=foreign_handlers())
        """,
    )
    assert result.returncode == 0, result.stderr
    assert got["handled"] > 0, got
    assert got["routes"] == [["direct"], "ERR_PAC_TIMEOUT", "ERR_PAC_TIMEOUT", ["direct"]], got
    assert got["calls"] == 0, got
    assert got["taken"] == [], got
