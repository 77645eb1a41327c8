"""What corvane answers on this machine: one read() in plain words, then the route of each
URL given on the command line."""

import sys

import corvane


def endpoint_text(entry: dict) -> str:
    """A proxy entry as an address, the password masked."""
    if entry["kind"] == "disabled":
        return "no proxy (disabled)"
    if entry["kind"] == "unusable":
        return f"unusable: {entry['rejected']}"
    user = ""
    if entry["username"] is not None:
        user = entry["username"] + (":***" if entry["password_state"] == "Present" else "") + "@"
    scheme = f"{entry['scheme']}://" if entry["scheme"] else ""
    note = " (password stored, not read)" if entry["password_state"] == "NotRead" else ""
    return f"{scheme}{user}{entry['host']}:{entry['port']}{note}"


def mode_lines(mode: dict, indent: str) -> list[str]:
    kind = mode["kind"]
    if kind == "direct":
        return [f"{indent}direct: no proxy"]
    if kind == "wpad":
        return [f"{indent}automatic discovery (WPAD): the caller fetches the PAC file"]
    if kind == "pac":
        return [f"{indent}PAC file at {masked_url(mode['url'])}"]
    if kind == "pac-inline":
        return [f"{indent}inline PAC script of {len(mode['script'])} characters"]
    lines = [f"{indent}manual proxies:"]
    if not mode["proxies"]:
        lines.append(f"{indent}  (none set)")
    for scheme, entry in mode["proxies"].items():
        lines.append(f"{indent}  {scheme:<6} {endpoint_text(entry)}")
    bypass = mode["bypass"]
    patterns = ", ".join(bypass["patterns"]) or "(none)"
    flags = [name for name in ("exclude_simple_hostnames", "reversed_exceptions") if bypass[name]]
    lines.append(f"{indent}  bypass {patterns}" + (f" [{', '.join(flags)}]" if flags else ""))
    return lines


def masked_url(url: str) -> str:
    scheme, sep, rest = url.partition("://")
    userinfo, at, host = rest.partition("@")
    if not sep or not at or "/" in userinfo:
        return url
    user, colon, _ = userinfo.partition(":")
    return f"{scheme}://{user}{':***' if colon else ''}@{host}"


def show_snapshot(snapshot: "corvane.Snapshot") -> None:
    shape = snapshot.to_dict()
    diagnostics = snapshot.diagnostics()
    print("read() on this machine")
    print("  in force:")
    for line in mode_lines(shape["mode"], "    "):
        print(line)
    print("  sources, highest precedence first:")
    if not shape["sources"]:
        print("    (none)")
    for source in shape["sources"]:
        print(f"    {source['source']}:")
        for line in mode_lines(source["mode"], "      "):
            print(line)
    print(f"  left out (could not be read): {', '.join(diagnostics.fallbacks) or 'none'}")
    print("  rejected values:" + ("" if diagnostics.rejected else " none"))
    for text in diagnostics.rejected:
        print(f"    {text}")
    readable = "yes" if diagnostics.os_readable else "no (no desktop store found)"
    print(f"  desktop settings readable: {readable}")


def main(argv: list[str]) -> int:
    try:
        snapshot = corvane.read()
    except corvane.CorvaneError as e:
        print(f"read() failed: {e} [{e.code}]")
        return 1
    show_snapshot(snapshot)
    for url in argv:
        try:
            route = snapshot.route(url)
        except corvane.CorvaneError as e:
            print(f"{url} -> failed: {e} [{e.code}]")
        except NotImplementedError as e:
            print(f"{url} -> routing is not available yet: {e}")
        else:
            print(f"{url} -> {route!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
