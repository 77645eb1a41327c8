"""A watch run in a child interpreter of a test session (see scenario.Session): the child
script gets a prelude of helpers (an event recorder for on_change, waits, the session's
change tools, thread and descriptor counts) and prints its findings as one JSON line."""

import json
import subprocess
import sys
import textwrap

from scenario import Session

PRELUDE = r'''
import gc, json, os, queue, subprocess, sys, threading, time
import corvane

EVENTS = queue.Queue()


def thread_name():
    try:
        with open(f"/proc/self/task/{threading.get_native_id()}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def record(err, snapshot):
    """An on_change that keeps what it was called with."""
    if err is not None:
        EVENTS.put({"error": [type(err).__name__, err.code, str(err)], "snapshot_none": snapshot is None,
                    "thread": thread_name()})
    else:
        EVENTS.put({"dict": snapshot.to_dict(), "thread": thread_name()})


def next_event(timeout=60.0):
    try:
        return EVENTS.get(timeout=timeout)
    except queue.Empty:
        return None


def quiet(seconds=1.5):
    """The events that arrive within `seconds`: normally none."""
    deadline = time.monotonic() + seconds
    got = []
    while (left := deadline - time.monotonic()) > 0:
        try:
            got.append(EVENTS.get(timeout=left))
        except queue.Empty:
            break
    return got


def kioslaverc(text, directory=None):
    path = os.path.join(directory or os.environ["XDG_CONFIG_HOME"], "kioslaverc")
    with open(path, "w") as f:
        f.write(text)


def gsettings(key, value):
    child, _, name = key.rpartition(".")
    schema = "org.gnome.system.proxy" + ("." + child if child else "")
    subprocess.run(["gsettings", "set", schema, name, value], check=True, timeout=60)


def run_glib_main_loop():
    """What an application built on GLib has: a thread that runs the default main context.
    The keyfile settings backend reloads its file from there."""
    import ctypes
    glib = ctypes.CDLL("libglib-2.0.so.0")
    glib.g_main_loop_new.restype = ctypes.c_void_p
    glib.g_main_loop_new.argtypes = [ctypes.c_void_p, ctypes.c_int]
    glib.g_main_loop_run.argtypes = [ctypes.c_void_p]
    loop = glib.g_main_loop_new(None, 0)
    threading.Thread(target=glib.g_main_loop_run, args=(loop,), name="glib-main", daemon=True).start()


def tasks():
    names = []
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass  # ended meanwhile
    return sorted(names)


def corvane_threads():
    return [name for name in tasks() if name.startswith("corvane-")]


def corvane_threads_after_join(timeout=10.0):
    """The corvane threads still listed once joined ones have had time to leave /proc.

    The kernel wakes a joiner before it removes the ended thread's entry from
    /proc/self/task, so a thread joined a moment ago may still be listed.
    """
    wait_until(lambda: corvane_threads() == [], timeout)
    return corvane_threads()


def fds():
    return len(os.listdir("/proc/self/fd"))


def wait_until(predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def error_of(call):
    try:
        call()
    except corvane.CorvaneError as e:
        return [e.code, str(e)]
    return None


def done(**result):
    print(json.dumps(result), flush=True)
'''


def run(session: Session, body: str, timeout: float = 300) -> dict:
    """Runs `body` after the prelude in a child interpreter with the session's environment;
    the JSON line it printed last."""
    result = subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(body)],
        env=session.env,
        capture_output=True,
        text=True,
        timeout=timeout,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.strip().splitlines()
    assert lines, result.stderr
    return json.loads(lines[-1])


def http_host(event: dict | None) -> str | None:
    """The host of the http proxy of a delivered snapshot; None for other modes."""
    assert event is not None and "dict" in event, event
    mode = event["dict"]["mode"]
    if mode["kind"] != "manual":
        return None
    http = mode["proxies"].get("http", {})
    return http.get("host") if http.get("kind") == "use" else None


def kde_manual(host: str, port: int = 3128) -> str:
    return f"[Proxy Settings]\nProxyType=1\nhttpProxy={host} {port}\n"


KDE_DIRECT = "[Proxy Settings]\nProxyType=0\n"


def kde_session(tmp_path) -> Session:
    """A KDE session without the GNOME schema whose kioslaverc says direct."""
    s = Session(tmp_path, desktop="KDE").without_gsettings_schema()
    s.kioslaverc(KDE_DIRECT)
    return s
