"""What corvane answers on this machine: the snapshot of read() and the route of each URL given."""
import sys

import corvane


def main(argv: list[str]) -> int:
    print("corvane exports:", ", ".join(getattr(corvane, "__all__", [])) or "(nothing yet)")
    read = getattr(corvane, "read", None)
    if read is None:
        return 0
    try:
        snapshot = read()
    except corvane.CorvaneError as e:  # type: ignore[attr-defined]
        print(f"read() failed: {e} [{e.code}]")
        return 1
    except NotImplementedError as e:
        print(f"read() is not available yet: {e}")
        return 0
    print(repr(snapshot))
    for url in argv:
        try:
            print(url, "->", snapshot.route(url))
        except corvane.CorvaneError as e:  # type: ignore[attr-defined]
            print(url, "-> failed:", e, f"[{e.code}]")
        except NotImplementedError as e:
            print(url, "-> routing is not available yet:", e)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
