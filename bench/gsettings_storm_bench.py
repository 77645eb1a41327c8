"""Memory of a GNOME watch under a storm of changes, on dconf as a GNOME session has it.

A private session bus activates dconf-service; everything sees temporary XDG directories.
A child interpreter opens corvane.watch() and stays idle (as a plain Python program: no GLib
main loop); another process changes org.gnome.system.proxy.http "port" 200 times a second
for 60 s. The child's resident set size (VmRSS) is sampled before the storm, at each quarter
and after it, then close() is timed.

  CORVANE_STORM_SECONDS (default 60) and CORVANE_STORM_RATE (default 200) change the storm.

The machine may be shared: the figures are what this run saw."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
from scenario import bus_config  # noqa: E402  (the tests' private session bus)

SECONDS = float(os.environ.get("CORVANE_STORM_SECONDS", "60"))
RATE = int(os.environ.get("CORVANE_STORM_RATE", "200"))

WRITER = r"""
import ctypes, sys, time
gio = ctypes.CDLL("libgio-2.0.so.0")
glib = ctypes.CDLL("libglib-2.0.so.0")
glib.g_main_context_new.restype = ctypes.c_void_p
glib.g_main_context_push_thread_default.argtypes = [ctypes.c_void_p]
glib.g_main_context_iteration.argtypes = [ctypes.c_void_p, ctypes.c_int]
gio.g_settings_new.restype = ctypes.c_void_p
gio.g_settings_new.argtypes = [ctypes.c_char_p]
gio.g_settings_set_int.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
# The writer's own notifications go to a context it runs itself.
context = glib.g_main_context_new()
glib.g_main_context_push_thread_default(context)
http = gio.g_settings_new(b"org.gnome.system.proxy.http")
rate, seconds = int(sys.argv[1]), float(sys.argv[2])
period = 1.0 / rate
start = next_at = time.monotonic()
count = 0
while time.monotonic() - start < seconds:
    gio.g_settings_set_int(http, b"port", 3128 + (count & 1))
    gio.g_settings_sync()
    while glib.g_main_context_iteration(context, 0):
        pass
    count += 1
    next_at += period
    time.sleep(max(0.0, next_at - time.monotonic()))
print(count, time.monotonic() - start)
"""

SETUP = r"""
import ctypes
gio = ctypes.CDLL("libgio-2.0.so.0")
gio.g_settings_new.restype = ctypes.c_void_p
gio.g_settings_new.argtypes = [ctypes.c_char_p]
gio.g_settings_set_string.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
proxy = gio.g_settings_new(b"org.gnome.system.proxy")
http = gio.g_settings_new(b"org.gnome.system.proxy.http")
gio.g_settings_set_string(proxy, b"mode", b"manual")
gio.g_settings_set_string(http, b"host", b"proxy.example")
gio.g_settings_sync()
"""

CHILD = r"""
import gc, json, sys, threading, time
import corvane

def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

calls = 0
lock = threading.Lock()
def on_change(err, snapshot):
    global calls
    with lock:
        calls += 1

w = corvane.watch(on_change, env={})
time.sleep(1.0)
gc.collect()
samples = [rss_kb()]
print("ready", flush=True)
seconds = float(sys.argv[1])
start = time.monotonic()
for quarter in range(1, 5):
    time.sleep(max(0.0, start + seconds * quarter / 4 - time.monotonic()))
    samples.append(rss_kb())
time.sleep(1.0)  # the storm is over: the last changes settle
gc.collect()
after = rss_kb()
t = time.monotonic()
w.close()
close_s = time.monotonic() - t
print(json.dumps({"samples": samples, "after": after, "close": close_s, "calls": calls}), flush=True)
"""

def gnome_session(root: pathlib.Path) -> tuple[dict[str, str], pathlib.Path]:
    dirs = {name: root / name for name in ("home", "config", "xdg", "data-home", "runtime", "services")}
    for d in dirs.values():
        d.mkdir(parents=True, exist_ok=True)
    dirs["runtime"].chmod(0o700)
    shutil.copy("/usr/share/dbus-1/services/ca.desrt.dconf.service", dirs["services"])
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(dirs["home"]),
        "XDG_CONFIG_HOME": str(dirs["config"]),
        "XDG_CONFIG_DIRS": str(dirs["xdg"]),
        "XDG_DATA_HOME": str(dirs["data-home"]),
        "XDG_RUNTIME_DIR": str(dirs["runtime"]),
        "XDG_CURRENT_DESKTOP": "GNOME",
        "GSETTINGS_BACKEND": "dconf",
        "LANG": "C.UTF-8",
    }
    if "PYTHONPATH" in os.environ:
        env["PYTHONPATH"] = os.environ["PYTHONPATH"]
    conf = root / "bus.conf"
    conf.write_text(bus_config(root / "bus", dirs["services"]))
    return env, conf


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        env, conf = gnome_session(pathlib.Path(tmp))
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address=1"],
                               env=env, stdout=subprocess.PIPE, text=True)
        try:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
            # A manual proxy first (dconf-service is activated): each port change is then a
            # new configuration, delivered once per settled burst.
            subprocess.run([sys.executable, "-c", SETUP], env=env, check=True, capture_output=True)
            child = subprocess.Popen([sys.executable, "-c", CHILD, str(SECONDS)], env=env,
                                     stdout=subprocess.PIPE, text=True)
            if child.stdout.readline().strip() != "ready":
                raise SystemExit("the watching interpreter did not start")
            writer = subprocess.run([sys.executable, "-c", WRITER, str(RATE), str(SECONDS)], env=env,
                                    check=True, capture_output=True, text=True)
            out = child.stdout.readline()
            child.wait(timeout=600)
        finally:
            bus.terminate()
            bus.wait()
    changes, took = writer.stdout.split()
    r = json.loads(out)
    mb = [kb / 1024 for kb in r["samples"]]
    print(f"watch() on GNOME (dconf) under {changes} changes in {float(took):.1f} s "
          f"({int(changes) / float(took):.0f} a second), no GLib main loop in the process")
    print("  RSS before the storm and at each quarter: " + ", ".join(f"{m:.1f}" for m in mb) + " MB")
    print(f"  RSS 1 s after the storm                    {r['after'] / 1024:.1f} MB "
          f"(growth {(r['after'] - r['samples'][0]) / 1024:+.1f} MB)")
    print(f"  on_change calls {r['calls']}; close() took {r['close'] * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
