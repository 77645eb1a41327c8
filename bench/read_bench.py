"""Latency of read() from Python, beside urllib.request.getproxies() on the same
environment, for three sessions made in a temporary directory:

  (a) proxy variables only, no desktop store (no GSettings schema, no kioslaverc);
  (b) GSettings (keyfile backend) holding a manual configuration;
  (c) KDE with a kioslaverc in two system directories and the user's.

Each session runs in a child interpreter of its own, so that GLib sees that session's
environment from the start. The proxy variables are the same in all three."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

CHILD = r"""
import json, sys, timeit, urllib.request
import corvane

def timed(stmt):
    # Seconds per call: the best and the median of seven runs.
    stmt()  # the first call loads what later calls reuse
    number = 1
    while timeit.timeit(stmt, number=number) < 0.2:
        number *= 2
    runs = sorted(t / number for t in timeit.repeat(stmt, number=number, repeat=7))
    return runs[0], runs[len(runs) // 2]

snapshot = corvane.read()
print(json.dumps({
    "read": timed(corvane.read),
    "getproxies": timed(urllib.request.getproxies),
    "sources": snapshot.diagnostics().sources,
    "os_readable": snapshot.diagnostics().os_readable,
}))
"""

VARIABLES = {
    "http_proxy": "http://proxy.example:3128",
    "https_proxy": "http://proxy.example:3128",
    "no_proxy": "localhost,127.0.0.1,.corp.example",
}


def base_env(root: pathlib.Path, desktop: str) -> dict[str, str]:
    dirs = [root / "home", root / "config", root / "xdg-a", root / "xdg-b"]
    for d in dirs:
        d.mkdir(parents=True, exist_ok=True)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(dirs[0]),
        "XDG_CONFIG_HOME": str(dirs[1]),
        "XDG_CONFIG_DIRS": f"{dirs[2]}:{dirs[3]}",
        "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
        "XDG_CURRENT_DESKTOP": desktop,
        "GSETTINGS_BACKEND": "keyfile",
        "LANG": "C.UTF-8",
        **VARIABLES,
    }
    if "PYTHONPATH" in os.environ:
        env["PYTHONPATH"] = os.environ["PYTHONPATH"]
    return env


def env_only(root: pathlib.Path) -> dict[str, str]:
    env = base_env(root, "GNOME")
    (root / "no-schemas").mkdir()
    env["XDG_DATA_DIRS"] = str(root / "no-schemas")
    return env


def gsettings_manual(root: pathlib.Path) -> dict[str, str]:
    env = base_env(root, "GNOME")
    tool = shutil.which("gsettings")
    if tool is None:
        raise SystemExit("the gsettings tool is missing")
    for schema, key, value in [
        ("", "mode", "'manual'"),
        ("", "use-same-proxy", "false"),
        (".http", "host", "'proxy.example'"),
        (".http", "port", "3128"),
        (".https", "host", "'proxy.example'"),
        (".https", "port", "3128"),
        ("", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1', '*.corp.example']"),
    ]:
        subprocess.run([tool, "set", "org.gnome.system.proxy" + schema, key, value], env=env, check=True)
    return env


def kioslaverc_stack(root: pathlib.Path) -> dict[str, str]:
    env = base_env(root, "KDE")
    (root / "xdg-b" / "kioslaverc").write_text(
        "[Proxy Settings]\nProxyType=1\nhttpProxy=low.example 8080\nftpProxy=ftp.example 2121\n"
    )
    (root / "xdg-a" / "kioslaverc").write_text(
        "[General]\nx=1\n\n[Proxy Settings]\nhttpsProxy=http://proxy.example:3128\n"
        "NoProxyFor=localhost,.corp.example\n"
    )
    (root / "config" / "kioslaverc").write_text(
        "[Proxy Settings]\nhttpProxy=proxy.example 3128\nReversedException=false\n"
    )
    return env


SESSIONS = [
    ("(a) environment only, no desktop store", env_only),
    ("(b) GSettings, manual", gsettings_manual),
    ("(c) kioslaverc, three files", kioslaverc_stack),
]


def main() -> None:
    print("per call, best of seven runs (median in brackets)")
    print(f"{'session':<42} {'read()':>20} {'getproxies()':>20} {'ratio':>13}  sources")
    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, make) in enumerate(SESSIONS):
            env = make(pathlib.Path(tmp) / str(i))
            out = subprocess.run(
                [sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, check=True
            ).stdout
            r = json.loads(out)
            (read, read_median), (stdlib, stdlib_median) = r["read"], r["getproxies"]
            sources = ", ".join(r["sources"]) + ("" if r["os_readable"] else " (no OS store)")
            print(
                f"{name:<42} {read * 1e6:6.1f} us ({read_median * 1e6:6.1f}) {stdlib * 1e6:6.1f} us ({stdlib_median * 1e6:6.1f})"
                f" {read / stdlib:5.2f}x ({read_median / stdlib_median:4.2f})  {sources}"
            )


if __name__ == "__main__":
    main()
