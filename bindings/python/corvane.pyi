"""Which proxy a request to a URL should use, as the Linux desktop decides, kept current."""

from collections.abc import Callable, Iterable, Mapping
from types import TracebackType
from typing import Literal, TypedDict, final

__all__ = ["CorvaneError", "Route", "PacPolicy", "Diagnostics", "Snapshot", "Watcher", "read", "watch"]

Precedence = Literal["before-system", "after-system", "ignore"]
PacChoice = Literal["none", "native", "quickjs", "auto"]

class CorvaneError(Exception):
    """A failure; `code` names it, as `ERR_INVALID_URL` or `ERR_WATCHER_CLOSED`."""

    # Set on every instance the module raises; absent on one built by hand.
    code: str

class ProxyUse(TypedDict):
    kind: Literal["use"]
    scheme: Literal["http", "https", "socks4", "socks4a", "socks5", "socks5h"] | None
    # A domain, a dotted quad, or an IPv6 address in brackets.
    host: str
    port: int
    username: str | None
    # In clear.
    password: str | None
    password_state: Literal["Present", "Absent", "NotRead"] | None

class ProxyDisabled(TypedDict):
    kind: Literal["disabled"]

class ProxyUnusable(TypedDict):
    kind: Literal["unusable"]
    rejected: str

ProxyEntry = ProxyUse | ProxyDisabled | ProxyUnusable

class Proxies(TypedDict, total=False):
    http: ProxyEntry
    https: ProxyEntry
    ftp: ProxyEntry
    socks: ProxyEntry
    all: ProxyEntry

class Bypass(TypedDict):
    patterns: list[str]
    implicit: Literal["Broad", "Empty"]
    exclude_simple_hostnames: bool
    reversed_exceptions: bool
    require_explicit_port: bool
    ipv4_mapped_as_ipv4: bool
    strip_trailing_dot: bool
    rejected: list[str]

class DirectMode(TypedDict):
    kind: Literal["direct"]

class ManualMode(TypedDict):
    kind: Literal["manual"]
    proxies: Proxies
    bypass: Bypass
    # Values the mode dropped, each as "<kind> from <source>: <value>", credentials masked.
    rejected: list[str]

class PacMode(TypedDict):
    kind: Literal["pac"]
    # With its credentials.
    url: str
    rejected: list[str]

class PacInlineMode(TypedDict):
    kind: Literal["pac-inline"]
    script: str
    rejected: list[str]

class WpadMode(TypedDict):
    kind: Literal["wpad"]

ModeDict = DirectMode | ManualMode | PacMode | PacInlineMode | WpadMode

SourceName = Literal["GSettings", "Kioslaverc", "KioslavercEnv", "Portal", "Env"]

class SourceDict(TypedDict):
    source: SourceName
    mode: ModeDict

# The keys of each dict come in the order written here.
class SnapshotDict(TypedDict):
    mode: ModeDict
    # Highest precedence first.
    sources: list[SourceDict]
    # Stores that could not be read and were left out.
    fallbacks: list[SourceName]
    # Every rejected value of the modes above, each once.
    rejected: list[str]
    os_readable: bool

@final
class Route:
    """Where a request to one URL goes: `kind`, the one field that kind carries, and the engine
    that answered it.

    `kind` is `"steps"`, `"pac"`, `"pac-inline"` or `"wpad"`. `steps` holds `"direct"` or
    proxy URLs with their credentials, so do not log it. `engine` is `"none"`, `"native"`
    or `"quickjs"`."""

    @property
    def kind(self) -> Literal["steps", "pac", "pac-inline", "wpad"]: ...
    @property
    def steps(self) -> list[str] | None: ...
    @property
    def pac_url(self) -> str | None: ...
    @property
    def script(self) -> str | None: ...
    # The engine that answered: "quickjs" for an evaluated script, else "none".
    @property
    def engine(self) -> Literal["none", "quickjs"]: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@final
class PacPolicy:
    """What QuickJS runs a script under; each argument left out keeps its default.

    `my_ip_address` is what `myIpAddress()` answers (127.0.0.1 when left out);
    `resolve_dns` lets the host functions look names up; `allow_internal_addresses` lets
    them use looked-up addresses from non-public ranges; `utc_offset_seconds` (within a
    day either way) shifts the clock of the date and time functions; `timeout` (seconds,
    rounded up to whole milliseconds, at most 60) bounds one evaluation, 5 by default."""

    def __new__(
        cls,
        *,
        my_ip_address: str | None = None,
        resolve_dns: bool | None = None,
        allow_internal_addresses: bool | None = None,
        utc_offset_seconds: int | None = None,
        timeout: float | None = None,
    ) -> PacPolicy: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class Diagnostics:
    """Where a snapshot's answer came from, without the proxy addresses or credentials."""

    @property
    def os_readable(self) -> bool:
        """Whether the OS had proxy settings to read."""
    @property
    def sources(self) -> list[SourceName]:
        """The sources that produced a configuration, highest precedence first."""
    @property
    def fallbacks(self) -> list[SourceName]:
        """Sources that could not be read and were left out."""
    @property
    def rejected(self) -> list[str]:
        """Values the sources held but the snapshot dropped (settings that silently stopped
        applying), each as `"<kind> from <source>: <value>"`, credentials masked."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Snapshot:
    """One reading of the proxy configuration."""

    def route(
        self,
        url: str,
        *,
        pac: PacChoice | None = None,
        script: str | None = None,
        wpad: bool = False,
        policy: PacPolicy | None = None,
    ) -> Route:
        """The route for `url`. `pac` names who runs a PAC configuration: `"none"` (the
        default), `"native"`, `"quickjs"` or `"auto"`.

        `script` is PAC source text (at most 1 MiB of UTF-8) to evaluate in place of the
        configured one; it needs an engine. `wpad=True` allows discovery by the OS, which
        needs `"native"` or `"auto"`. `policy` is what the
        script runs under, `PacPolicy()` when left out. A URL with no host (`mailto:`,
        `file:`, `data:`) is `["direct"]` under every choice.

        On the main thread the wait for a PAC evaluation is interruptible, as `time.sleep`
        is: signal handlers run while it waits, and one that raises (Ctrl-C's
        `KeyboardInterrupt`, a `signal.alarm` handler's exception) ends the wait, and
        `route()` raises that; the evaluation goes on without the caller and its slot is
        freed when it is done."""
    def to_dict(self) -> SnapshotDict:
        """The whole configuration as plain dicts and lists. A proxy's password, and one in
        a PAC URL, is in it as the value."""
    def diagnostics(self) -> Diagnostics:
        """Which sources the snapshot came from."""

@final
class Watcher:
    """A running watch. Use it as a context manager, or call `close()`."""

    def current(self) -> Snapshot:
        """The latest configuration, layered with the environment captured at the start. In a
        child of `fork` it raises with `code` `ERR_FORKED`."""
    def close(self) -> None:
        """Stop watching and wait for the watch thread, and so for an `on_change` call that is
        running: an `on_change` that waits for the thread calling `close()` never returns.
        Safe to call more than once, and from `on_change` (it then returns at once)."""
    def __enter__(self) -> Watcher: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
        /,
    ) -> None: ...

def read(
    *,
    env: Mapping[str, str] | Iterable[tuple[str, str]] | None = None,
    precedence: Precedence | None = None,
) -> Snapshot:
    """Read the OS settings and the environment once.

    `env` is the mapping to read `*_proxy` from; when omitted, the process environment
    (which also holds what `os.putenv` or C code set, unlike `os.environ`). `precedence`
    is `"before-system"` (the default), `"after-system"` or `"ignore"`."""

# corvane imports in the main interpreter and in legacy subinterpreters; an isolated one
# (concurrent.interpreters) refuses it with ImportError. watch() runs only in the main
# interpreter: in a subinterpreter it raises CorvaneError with code ERR_CORVANE, while read()
# and Snapshot.route() work there.
#
# In a child of fork whose parent had already read the GNOME settings, GLib delivers their
# change notifications to the parent alone: give watch() a poll_interval there. Without one,
# where the GNOME settings lead, watch() raises CorvaneError with code ERR_IO naming the fork.
# Inside Snap or Flatpak, where the desktop portal answers, read() and watch() in a child
# forked after the process's first reading raise ERR_SANDBOXED naming the fork.
def watch(
    on_change: Callable[[CorvaneError | None, Snapshot | None], object],
    *,
    env: Mapping[str, str] | Iterable[tuple[str, str]] | None = None,
    precedence: Precedence | None = None,
    poll_interval: float | None = None,
) -> Watcher:
    """Watch the OS settings, calling `on_change(err, snapshot)` after each change on a thread
    of the watcher's own. A watch that stops on its own calls it a last time with
    `ERR_CORVANE`.

    `env` and `precedence` are as for `read()`, captured once. `poll_interval` (seconds)
    also re-reads on that interval; it is required where the OS gives no change notification
    (a Flatpak or Snap sandbox, iOS, Android below API 26 or where in-memory code loading is
    refused, or a Linux session without a D-Bus session bus). Anything under 0.2, zero
    included, is raised to 0.2; `None` turns the timer off. A negative, infinite or NaN
    value raises `ValueError`, and an `on_change` that is not callable `TypeError`.
    `on_change` can run before this returns."""
