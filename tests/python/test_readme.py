"""The README's example, taken from README.md as it stands and run as the program it says it
is, in a child interpreter with a session of its own (scenario.Session: no desktop settings
but those a test sets), against an origin server and a proxy on the loopback address."""

import base64
import http.client
import http.server
import pathlib
import re
import subprocess
import sys
import threading
import urllib.parse

import pytest

from scenario import Session

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
HEADING = "## Use from Python"

# Names that only the proxy and the child's resolver below know: the client never looks up the
# origin's name (a request for it must go through the proxy), and the name left out of the
# proxy by no_proxy resolves to the origin's address.
PROXIED = "origin.corvane.test"
DIRECT = "direct.corvane.test"

USER, PASSWORD = "alice", "s3cr@t/pw"

# The child: names DIRECT as the loopback address, then runs the example as a script.
CHILD = f"""
import runpy, socket, sys
lookup = socket.getaddrinfo
socket.getaddrinfo = lambda host, *a, **k: lookup("127.0.0.1" if host == {DIRECT!r} else host, *a, **k)
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def readme_example() -> str:
    """The first python code block of the README's section on using the module."""
    text = README.read_text(encoding="utf-8")
    assert text.count(HEADING + "\n") == 1, f"README.md has no single {HEADING!r} section"
    section = text.split(HEADING + "\n", 1)[1].split("\n## ", 1)[0]
    found = re.search(r"^```python\n(.*?)^```$", section, re.MULTILINE | re.DOTALL)
    assert found, f"no ```python block under {HEADING!r}"
    return found.group(1)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, handler):
        super().__init__(("127.0.0.1", 0), handler)
        self.seen: list[dict] = []
        self.thread = threading.Thread(target=self.serve_forever, name="readme-server", daemon=True)
        self.thread.start()

    @property
    def port(self) -> int:
        return self.server_address[1]

    def stop(self) -> None:
        self.shutdown()
        self.server_close()
        self.thread.join()


class Quiet(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args) -> None:
        pass

    def answer(self, status: int, body: bytes, headers: dict[str, str] | None = None) -> None:
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Origin(Quiet):
    """Answers every path with a body naming it; PAC_SCRIPT, when set, is served at /proxy.pac."""

    def do_GET(self) -> None:
        self.server.seen.append({"path": self.path, "host": self.headers["Host"], "via": self.headers["Via"]})
        if self.path == "/proxy.pac":
            self.answer(200, self.server.pac_script.encode(), {"Content-Type": "application/x-ns-proxy-autoconfig"})
        else:
            self.answer(200, f"origin answered {self.path}\n".encode())


class Proxy(Quiet):
    """A forwarding proxy for http URLs: checks Proxy-Authorization when it expects credentials,
    then sends the request to the origin, whatever host the URL names."""

    def do_GET(self) -> None:
        auth = self.headers["Proxy-Authorization"]
        self.server.seen.append({"target": self.path, "auth": auth})
        if self.server.expected_auth is not None and auth != self.server.expected_auth:
            self.answer(407, b"proxy credentials wanted\n", {"Proxy-Authenticate": 'Basic realm="test"'})
            return
        target = urllib.parse.urlsplit(self.path)
        upstream = http.client.HTTPConnection("127.0.0.1", self.server.origin_port, timeout=60)
        try:
            upstream.request("GET", target.path or "/", headers={"Host": target.netloc, "Via": "1.0 test-proxy"})
            response = upstream.getresponse()
            self.answer(response.status, response.read())
        finally:
            upstream.close()


@pytest.fixture
def servers():
    origin = Server(Origin)
    origin.pac_script = ""
    proxy = Server(Proxy)
    proxy.origin_port = origin.port
    proxy.expected_auth = None
    yield origin, proxy
    proxy.stop()
    origin.stop()


def run_example(session: Session, tmp_path: pathlib.Path, urls: list[str]) -> subprocess.CompletedProcess:
    script = tmp_path / "fetch.py"
    script.write_text(readme_example(), encoding="utf-8")
    result = subprocess.run(
        [sys.executable, "-c", CHILD, str(script), *urls],
        env=session.env,
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def test_proxy_from_the_environment_with_credentials_and_a_host_that_goes_direct(tmp_path, servers):
    origin, proxy = servers
    proxy.expected_auth = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    session = Session(tmp_path / "session")
    quoted = urllib.parse.quote(PASSWORD, safe="")
    session.env["http_proxy"] = f"http://{USER}:{quoted}@127.0.0.1:{proxy.port}"
    session.env["no_proxy"] = DIRECT
    proxied = f"http://{PROXIED}:{origin.port}/through-the-proxy"
    direct = f"http://{DIRECT}:{origin.port}/straight"

    out = run_example(session, tmp_path, [proxied, direct]).stdout

    # The proxy was asked once, for the proxied URL, with the credentials of http_proxy; the
    # origin got that request from the proxy and the other one straight from the client.
    assert proxy.seen == [{"target": proxied, "auth": proxy.expected_auth}]
    assert origin.seen == [
        {"path": "/through-the-proxy", "host": f"{PROXIED}:{origin.port}", "via": "1.0 test-proxy"},
        {"path": "/straight", "host": f"{DIRECT}:{origin.port}", "via": None},
    ]
    # Each route as the example prints it: corvane's answer, not urllib's own no_proxy rule.
    lines = out.splitlines()
    assert f"{proxied} Route(kind='steps', steps=['http://{USER}:***@127.0.0.1:{proxy.port}/'], engine='none')" in lines
    assert f"{direct} Route(kind='steps', steps=['direct'], engine='none')" in lines
    body = len(b"origin answered /through-the-proxy\n"), len(b"origin answered /straight\n")
    assert f"{body[0]} bytes from {proxied}" in lines
    assert f"{body[1]} bytes from {direct}" in lines
    assert quoted not in out and PASSWORD not in out


def test_pac_file_named_by_the_desktop_is_fetched_and_run(tmp_path, servers):
    origin, proxy = servers
    origin.pac_script = (
        "function FindProxyForURL(url, host) {\n"
        f"  if (host == {PROXIED!r}) return 'PROXY 127.0.0.1:{proxy.port}; DIRECT';\n"
        "  return 'DIRECT';\n"
        "}\n"
    )
    session = Session(tmp_path / "session")
    session.gsettings("mode", "'auto'")
    session.gsettings("autoconfig-url", f"'http://127.0.0.1:{origin.port}/proxy.pac'")
    proxied = f"http://{PROXIED}:{origin.port}/through-the-proxy"
    direct = f"http://{DIRECT}:{origin.port}/straight"

    out = run_example(session, tmp_path, [proxied, direct]).stdout

    assert proxy.seen == [{"target": proxied, "auth": None}]
    # The script was fetched straight from the origin before each route.
    assert origin.seen == [
        {"path": "/proxy.pac", "host": f"127.0.0.1:{origin.port}", "via": None},
        {"path": "/through-the-proxy", "host": f"{PROXIED}:{origin.port}", "via": "1.0 test-proxy"},
        {"path": "/proxy.pac", "host": f"127.0.0.1:{origin.port}", "via": None},
        {"path": "/straight", "host": f"{DIRECT}:{origin.port}", "via": None},
    ]
    lines = out.splitlines()
    assert f"{proxied} Route(kind='steps', steps=['http://127.0.0.1:{proxy.port}/', 'direct'], engine='quickjs')" in lines
    assert f"{direct} Route(kind='steps', steps=['direct'], engine='quickjs')" in lines
