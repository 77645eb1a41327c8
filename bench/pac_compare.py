"""PAC evaluation per call, corvane against pacparser (Debian's python3-pacparser).

Both run bench/data/corporate.pac for the same eight URLs. Measured:
  - latency of one call, with the caller pausing between calls (a program that routes a
    URL and then does its request), and back to back;
  - calls per second with 1, 2, 4 and 8 calling threads.
pacparser keeps one engine for the process and evaluates the script once; its engine
answers only on the thread that loaded the script, so its throughput is that of one
caller whatever the number of callers. corvane runs every call in a fresh engine on its
worker threads.

Run with the built module importable: tools/build.sh shell python3.14 bench/pac_compare.py
"""

import os
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "data", "corporate.pac"), encoding="utf-8") as f:
    SCRIPT = f.read()

# The same URLs, in the same order, as bench/pac_bench.cpp.
REQUESTS = [
    ("http://intranet/", "intranet"),
    ("https://wiki.corp.example.com/", "wiki.corp.example.com"),
    ("http://10.1.2.3/status", "10.1.2.3"),
    ("https://shop.partner-one.example/", "shop.partner-one.example"),
    ("http://www.example.org/index.html", "www.example.org"),
    ("https://www.example.net/", "www.example.net"),
    ("ftp://files.example.org/pub/", "files.example.org"),
    ("http://download.windowsupdate.com/x/y.cab", "download.windowsupdate.com"),
]

PAUSE = 0.0005  # between calls in the paced measurement


def latency_us(call, calls, pause):
    times = []
    for i in range(calls):
        url, host = REQUESTS[i % len(REQUESTS)]
        if pause:
            time.sleep(pause)
        start = time.perf_counter_ns()
        call(url, host)
        times.append((time.perf_counter_ns() - start) / 1000)
    return statistics.median(times), statistics.fmean(times)


def throughput(call, threads, seconds=1.0):
    if threads == 1:  # on this thread, which pacparser needs
        count, start = 0, time.perf_counter()
        while time.perf_counter() - start < seconds:
            url, host = REQUESTS[count % len(REQUESTS)]
            call(url, host)
            count += 1
        return count / (time.perf_counter() - start)
    counts = [0] * threads
    stop = time.perf_counter() + seconds
    barrier = threading.Barrier(threads + 1)

    def run(k):
        barrier.wait()
        i = k
        while time.perf_counter() < stop:
            url, host = REQUESTS[i % len(REQUESTS)]
            call(url, host)
            i += 1
            counts[k] += 1

    workers = [threading.Thread(target=run, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    start = time.perf_counter()
    barrier.wait()
    for w in workers:
        w.join()
    return sum(counts) / (time.perf_counter() - start)


def measure(name, call, callers=(1, 2, 4, 8)):
    for url, host in REQUESTS:  # warm up, and show what each URL gives
        call(url, host)
    paced = latency_us(call, 4000, PAUSE)
    back_to_back = latency_us(call, 4000, 0)
    print(f"{name}: per call, paced: median {paced[0]:.1f} us, mean {paced[1]:.1f} us")
    print(f"{name}: per call, back to back: median {back_to_back[0]:.1f} us, mean {back_to_back[1]:.1f} us")
    rates = {}
    for n in callers:
        rates[n] = throughput(call, n)
        print(f"{name}: {n} caller(s): {rates[n]:,.0f} calls/s")
    return paced, back_to_back, rates


def pacparser_call():
    import pacparser

    pacparser.init()
    pacparser.parse_pac_string(SCRIPT)
    return pacparser.find_proxy


def corvane_call():
    """Snapshot.route() with the caller's script, under a PAC configuration read from a
    kioslaverc made for the purpose; None while the module cannot route yet."""
    try:
        import corvane
    except ImportError:
        return None
    if not hasattr(corvane.Snapshot, "route"):
        return None
    config = tempfile.mkdtemp()
    with open(os.path.join(config, "kioslaverc"), "w", encoding="utf-8") as f:
        f.write("[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.example/proxy.pac\n")
    os.environ["XDG_CONFIG_HOME"] = config
    os.environ["XDG_CURRENT_DESKTOP"] = "KDE"
    snapshot = corvane.read(env={}, precedence="ignore")
    if snapshot.to_dict()["mode"]["kind"] != "pac":
        print("corvane: could not make a PAC configuration:", snapshot.to_dict()["mode"], file=sys.stderr)
        return None

    def call(url, host):
        return snapshot.route(url, pac="quickjs", script=SCRIPT)

    return call


def main():
    ours = corvane_call()
    theirs = pacparser_call()
    for url, host in REQUESTS:
        print(f"  {url}: pacparser {theirs(url, host)!r}" + (f", corvane {ours(url, host).steps!r}" if ours else ""))
    p = measure("pacparser", theirs, callers=(1,))
    if ours is None:
        print("corvane: Snapshot.route() is not available in this build; see bench/pac_bench.cpp")
        return
    c = measure("corvane", ours)
    print(f"paced latency, corvane / pacparser: {c[0][0] / p[0][0]:.2f} (goal at most 1.5)")
    print(f"calls per second, corvane with 8 callers / pacparser: {c[2][8] / p[2][1]:.2f} (goal at least 2.5)")


if __name__ == "__main__":
    main()
