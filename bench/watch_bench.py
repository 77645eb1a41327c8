"""watch() from Python, in a KDE session made in a temporary directory whose only store is
one kioslaverc (no GSettings schema), run in a child interpreter of its own:

  - start + close: corvane.watch(...) followed by close(), without and with polling;
  - change latency: from writing kioslaverc to the on_change call, less the settle delay
    of 0.2 s that every change waits for by design.

The machine may be shared: the figures are upper bounds."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

CHILD = r"""
import json, os, queue, statistics, time, timeit
import corvane

def noop(err, snapshot):
    pass

def best(stmt):
    stmt()  # the first call loads what later calls reuse
    number = 1
    while timeit.timeit(stmt, number=number) < 0.5:
        number *= 2
    return min(timeit.repeat(stmt, number=number, repeat=5)) / number

start_close = best(lambda: corvane.watch(noop, env={}).close())
start_close_poll = best(lambda: corvane.watch(noop, env={}, poll_interval=60).close())

calls = queue.Queue()
w = corvane.watch(lambda err, snapshot: calls.put(time.perf_counter()), env={})
path = os.path.join(os.environ["XDG_CONFIG_HOME"], "kioslaverc")
beyond = []
for i in range(30):
    time.sleep(0.3)  # let the previous change settle completely
    text = f"[Proxy Settings]\nProxyType=1\nhttpProxy=p{i}.example 3128\n"
    written = time.perf_counter()
    with open(path, "w") as f:
        f.write(text)
    called = calls.get(timeout=60)
    beyond.append(called - written - 0.2)
w.close()
print(json.dumps({
    "start_close": start_close,
    "start_close_poll": start_close_poll,
    "latency_median": statistics.median(beyond),
    "latency_max": max(beyond),
    "latency_min": min(beyond),
    "samples": len(beyond),
}))
"""


def kde_session(root: pathlib.Path) -> dict[str, str]:
    dirs = [root / "home", root / "config", root / "xdg", root / "no-schemas"]
    for d in dirs:
        d.mkdir(parents=True, exist_ok=True)
    (root / "config" / "kioslaverc").write_text("[Proxy Settings]\nProxyType=0\n")
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(dirs[0]),
        "XDG_CONFIG_HOME": str(dirs[1]),
        "XDG_CONFIG_DIRS": str(dirs[2]),
        "XDG_DATA_DIRS": str(dirs[3]),
        "XDG_CURRENT_DESKTOP": "KDE",
        "LANG": "C.UTF-8",
    }
    if "PYTHONPATH" in os.environ:
        env["PYTHONPATH"] = os.environ["PYTHONPATH"]
    return env


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        env = kde_session(pathlib.Path(tmp))
        out = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, check=True)
    r = json.loads(out.stdout)
    print("watch() in a KDE session, kioslaverc only")
    print(f"  start + close                     {r['start_close'] * 1e6:10.1f} us")
    print(f"  start + close, poll_interval=60   {r['start_close_poll'] * 1e6:10.1f} us")
    print(
        f"  change to on_change beyond the 0.2 s settle delay ({r['samples']} changes): "
        f"median {r['latency_median'] * 1e3:.2f} ms, min {r['latency_min'] * 1e3:.2f} ms, "
        f"max {r['latency_max'] * 1e3:.2f} ms"
    )


if __name__ == "__main__":
    main()
