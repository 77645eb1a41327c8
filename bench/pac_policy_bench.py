"""Python-level cost of building, comparing and showing a PacPolicy."""
import timeit

import corvane


def report(name: str, stmt, number: int = 200_000) -> None:
    best = min(timeit.repeat(stmt, number=number, repeat=5))
    print(f"{name:<44} {best / number * 1e9:8.0f} ns per call")


def main() -> None:
    full = dict(my_ip_address="10.0.0.1", resolve_dns=True, allow_internal_addresses=False,
                utc_offset_seconds=3600, timeout=1.5)
    a = corvane.PacPolicy(**full)
    b = corvane.PacPolicy(**full)
    report("PacPolicy()", corvane.PacPolicy)
    report("PacPolicy(all five arguments)", lambda: corvane.PacPolicy(**full))
    report("PacPolicy == PacPolicy", lambda: a == b)
    report("repr(PacPolicy)", lambda: repr(a))


if __name__ == "__main__":
    main()
