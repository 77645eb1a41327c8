"""A desktop session in a temporary directory, and read() run in a child interpreter with
that session's environment only: its own configuration directories, the GSettings keyfile
backend, no session bus and no proxy variables but those a test sets."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

# What the child prints: the snapshot in every form Python sees it, or the failure.
CHILD = r"""
import json, sys
import corvane
kwargs = json.loads(sys.argv[1])
try:
    snapshot = corvane.read(**kwargs)
except corvane.CorvaneError as e:
    print(json.dumps({"error": [e.code, str(e)]}))
    raise SystemExit
d = snapshot.diagnostics()
print(json.dumps({
    "dict": snapshot.to_dict(),
    "repr": repr(snapshot),
    "diagnostics": [d.os_readable, d.sources, d.fallbacks, d.rejected],
    "diagnostics_repr": repr(d),
    "hash": hash(d),
}))
"""

SCHEMA = "org.gnome.system.proxy"


class Session:
    def __init__(self, root: pathlib.Path, desktop: str = "GNOME"):
        self.root = root
        self.home = root / "home"
        self.config = root / "config"
        self.system_dirs = [root / "xdg-a", root / "xdg-b"]
        for d in [self.home, self.config, *self.system_dirs]:
            d.mkdir(parents=True, exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_CONFIG_DIRS": ":".join(str(d) for d in self.system_dirs),
            "XDG_DATA_DIRS": os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share"),
            "XDG_CURRENT_DESKTOP": desktop,
            "GSETTINGS_BACKEND": "keyfile",
            "LANG": "C.UTF-8",
        }
        for name in ("PYTHONPATH", "CORVANE_BUILD_DIR"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def without_gsettings_schema(self) -> "Session":
        """No schema directory holds the proxy schema, so GSettings has no such store."""
        empty = self.root / "no-schemas"
        empty.mkdir(exist_ok=True)
        self.env["XDG_DATA_DIRS"] = str(empty)
        self.env.pop("GSETTINGS_SCHEMA_DIR", None)
        return self

    def gsettings(self, key: str, value: str) -> None:
        """Sets a key of the proxy schema with the gsettings tool: "mode", or "http.host" for
        the key of a child schema; the value in GVariant text, as the tool takes it."""
        tool = shutil.which("gsettings")
        assert tool is not None, "the gsettings tool is missing"
        child, _, name = key.rpartition(".")
        schema = f"{SCHEMA}.{child}" if child else SCHEMA
        subprocess.run([tool, "set", schema, name, value], env=self.env, check=True, timeout=60)

    def kioslaverc(self, text: str, directory: pathlib.Path | None = None) -> pathlib.Path:
        path = (directory or self.config) / "kioslaverc"
        path.write_text(text)
        return path

    def read(self, **kwargs) -> dict:
        """read(**kwargs) in a child interpreter; its answer as the CHILD script prints it."""
        result = subprocess.run(
            [sys.executable, "-c", CHILD, json.dumps(kwargs)],
            env=self.env,
            capture_output=True,
            text=True,
            timeout=120,
            check=False,
        )
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout)


# The private session bus's configuration, shared with the C++ tests.
BUS_TEMPLATE = pathlib.Path(__file__).resolve().parent.parent / "sys" / "linux" / "private_bus.conf.in"


def bus_config(socket: pathlib.Path, services: pathlib.Path | None = None) -> str:
    """A private session bus listening on `socket`; with `services`, it activates the
    services described there."""
    lines = BUS_TEMPLATE.read_text().replace("@SOCKET@", str(socket)).splitlines(keepends=True)
    if services is None:
        return "".join(line for line in lines if "@SERVICES@" not in line)
    return "".join(lines).replace("@SERVICES@", str(services))


class PortalBus:
    """A private session bus with the desktop portal stand-in of the C++ tests on it.
    `answers` maps a probe scheme to what the portal answers for it ("uri|uri", "!error",
    "!hang"); other schemes get "direct://"."""

    def __init__(self, root: pathlib.Path, peer: pathlib.Path, answers: dict[str, str]):
        assert peer.exists(), f"the portal stand-in {peer} is not built"
        root.mkdir(parents=True, exist_ok=True)
        config = root / "bus.conf"
        config.write_text(bus_config(root / "bus"))
        self.log = root / "asked.log"
        self.processes: list[subprocess.Popen] = []
        daemon = self._start(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"], dict(os.environ)
        )
        self.address = daemon.stdout.readline().strip()
        assert self.address, "dbus-daemon printed no address"
        env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.address}
        portal = self._start([str(peer), str(self.log), *(f"{k}={v}" for k, v in answers.items())], env)
        assert portal.stdout.readline().strip() == "ready", "the portal stand-in did not start"

    def _start(self, argv: list[str], env: dict[str, str]) -> subprocess.Popen:
        process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, text=True)
        self.processes.append(process)
        return process

    def asked(self) -> list[str]:
        return self.log.read_text().splitlines() if self.log.exists() else []

    def close(self) -> None:
        for process in reversed(self.processes):
            process.terminate()
            process.wait(timeout=30)
            process.stdout.close()


class DconfBus:
    """Moves `session` to the dconf backend of GNOME desktops: a private session bus that
    activates dconf-service, which, like every reader and writer of the session, keeps its
    database and its runtime files in the session's directories. The service ends with
    the bus."""

    def __init__(self, session: Session):
        runtime = session.root / "runtime"
        services = session.root / "services"
        runtime.mkdir(mode=0o700, exist_ok=True)
        services.mkdir(exist_ok=True)
        shutil.copy("/usr/share/dbus-1/services/ca.desrt.dconf.service", services)
        config = session.root / "bus.conf"
        config.write_text(bus_config(session.root / "bus", services))
        session.env["GSETTINGS_BACKEND"] = "dconf"
        session.env["XDG_RUNTIME_DIR"] = str(runtime)
        # Activated services inherit the daemon's environment.
        self.daemon = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
            env=session.env,
            stdout=subprocess.PIPE,
            text=True,
        )
        address = self.daemon.stdout.readline().strip()
        assert address, "dbus-daemon printed no address"
        session.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def close(self) -> None:
        self.daemon.terminate()
        self.daemon.wait(timeout=30)
        self.daemon.stdout.close()
