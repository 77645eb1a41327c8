"""Cost of routing one URL from Python under a manual configuration with a 50-entry
no_proxy list, beside the standard library's answer to the same question on the same
environment; and the cost of a PAC route beside python3-pacparser on the same script.

Run with the built module importable: tools/build.sh shell python3.14 bench/route_bench.py"""
import itertools
import sys
import timeit
import urllib.parse
import urllib.request

import corvane


def no_proxy_50() -> str:
    entries = []
    for i in range(50):
        match i % 4:
            case 0:
                entries.append(f"host{i}.corp.example")
            case 1:
                entries.append(f".dept{i}.example.org")
            case 2:
                entries.append(f"10.{i}.0.0/16")
            case _:
                entries.append(f"*.build{i}*.example.net")
    return ",".join(entries)


ENV = {
    "http_proxy": "http://proxy.corp.example:3128",
    "https_proxy": "http://proxy.corp.example:3128",
    "no_proxy": no_proxy_50(),
}

# Half proxied (the whole list is scanned), half bypassed at the start, middle and end.
URLS = [
    "https://www.python.org/downloads/",
    "http://host0.corp.example/index.html",
    "https://pypi.org/simple/corvane/",
    "http://a.dept25.example.org/",
    "http://example.com:8080/path?q=1",
    "http://10.46.3.4:8080/",
    "https://api.github.com/repos",
    "https://x.build47.example.net/artifact",
]

NUMBER = 100_000


class PerCall:
    """Nanoseconds per URL: the best and the median of five runs."""

    def __init__(self, runs: list[float]) -> None:
        runs = sorted(runs)
        self.best, self.median = runs[0], runs[len(runs) // 2]

    def __sub__(self, other: "PerCall") -> "PerCall":
        return PerCall([self.best - other.best, self.median - other.median])

    def __str__(self) -> str:
        return f"{self.best:8.0f} ns per URL (median {self.median:.0f})"


def per_call(stmt) -> PerCall:
    urls = itertools.cycle(URLS)
    runs = timeit.repeat(lambda: stmt(next(urls)), number=NUMBER, repeat=5)
    return PerCall([t / NUMBER * 1e9 for t in runs])


def loop_overhead() -> PerCall:
    return per_call(lambda url: None)


def main() -> None:
    snapshot = corvane.read(env=ENV, precedence="before-system")
    route = snapshot.route

    # The standard library: proxies read once, then per URL the host split, the bypass
    # check and the dictionary lookup by scheme.
    proxies = {k.removesuffix("_proxy"): v for k, v in ENV.items()}
    bypass = urllib.request.proxy_bypass_environment
    urlsplit = urllib.parse.urlsplit

    def stdlib(url: str):
        parts = urlsplit(url)
        if bypass(parts.netloc, proxies):
            return "direct"
        return proxies.get(parts.scheme, "direct")

    # Both answer the same where the standard library understands the entry; it reads
    # neither address blocks nor wildcards, so those URLs differ.
    for url in URLS:
        ours = route(url).steps[0]
        theirs = stdlib(url)
        print(f"  {url:<42} corvane {ours:<36} urllib {theirs}")

    overhead = loop_overhead()
    no_list = corvane.read(env={**ENV, "no_proxy": ""}, precedence="before-system").route
    no_list_ns = per_call(no_list) - overhead
    corvane_ns = per_call(route) - overhead
    corvane_steps_ns = per_call(lambda url: route(url).steps) - overhead
    stdlib_ns = per_call(stdlib) - overhead
    print(f"{'route(url)':<52} {corvane_ns}")
    print(f"{'route(url).steps':<52} {corvane_steps_ns}")
    print(f"{'route(url) with an empty no_proxy':<52} {no_list_ns}")
    print(f"{'urlsplit + proxy_bypass_environment + dict lookup':<52} {stdlib_ns}")
    ratio = f"{stdlib_ns.best / corvane_ns.best:8.1f} x (medians {stdlib_ns.median / corvane_ns.median:.1f} x)"
    print(f"{'ratio (urllib / corvane route)':<52} {ratio}")
    print(
        f"(best of five runs of {NUMBER:,} URLs; loop overhead of {overhead.best:.0f} ns per URL taken off;"
        f" {len(ENV['no_proxy'].split(','))} no_proxy entries)"
    )

    pac_bench()


def pac_bench() -> None:
    """A PAC route per URL, Snapshot.route() with the caller's script beside pacparser's
    find_proxy on the same script and URLs (bench/pac_compare.py has the full comparison:
    paced calls, threads)."""
    import pac_compare  # noqa: PLC0415 - beside this file

    ours = pac_compare.corvane_call()
    theirs = pac_compare.pacparser_call()
    if ours is None:
        print("PAC routes: no PAC configuration could be read; not measured")
        return
    requests = itertools.cycle(pac_compare.REQUESTS)
    n = 2_000

    def per_url_us(call) -> tuple[float, float]:
        runs = sorted(t / n * 1e6 for t in timeit.repeat(lambda: call(*next(requests)), number=n, repeat=5))
        return runs[0], runs[len(runs) // 2]

    ours_us = per_url_us(ours)
    theirs_us = per_url_us(theirs)
    label = 'PAC route(url, pac="quickjs", script=...)'
    print(f"{label:<52} {ours_us[0]:8.1f} us per URL (median {ours_us[1]:.1f})")
    print(f"{'pacparser.find_proxy(url, host), script loaded once':<52} {theirs_us[0]:8.1f} us per URL (median {theirs_us[1]:.1f})")
    ratio = f"{ours_us[0] / theirs_us[0]:8.2f} x (medians {ours_us[1] / theirs_us[1]:.2f} x)"
    print(f"{'ratio (corvane / pacparser)':<52} {ratio}")


if __name__ == "__main__":
    sys.exit(main())
