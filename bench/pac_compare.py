"""PAC evaluation per call, corvane against pacparser (Debian's python3-pacparser).

Both run bench/data/corporate.pac for the same eight URLs. Measured:
  - latency of one call, with the caller pausing 1 ms between calls (a program that routes
    a URL and then does its request), and back to back (a program routing a list of URLs
    in a loop);
  - calls per second with 1, 2, 4 and 8 calling threads;
  - what waking a thread blocked on another thread costs here (two Python threads
    handing a token back and forth), which every corvane call pays twice: the worker is
    woken by the job, the caller by the answer.
pacparser keeps one engine for the process and evaluates the script once; its engine
answers only on the thread that loaded the script, so its throughput is that of one
caller whatever the number of callers. corvane runs every call in a fresh engine on its
worker threads.

Each round measures both in turns, slice by slice (so that a change in the machine's load
falls on both alike), and prints every figure and the ratios; after the last round the
median of each ratio over the rounds is set against its goal.

Run with the built module importable:
  tools/build.sh shell python3.14 bench/pac_compare.py [ROUNDS, default 5]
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

PAUSE = 0.001  # between calls in the paced measurement


# Each measurement is cut in slices taken by turns from the two libraries, so that both
# see the same machine: a change of load during the round falls on both alike.
SLICES = 8


def latencies_us(call, calls, pause, first):
    times = []
    for i in range(first, first + calls):
        url, host = REQUESTS[i % len(REQUESTS)]
        if pause:
            time.sleep(pause)
        start = time.perf_counter_ns()
        call(url, host)
        times.append((time.perf_counter_ns() - start) / 1000)
    return times


def calls_in(call, threads, seconds):
    """How many calls `threads` callers make in `seconds`, and the time they took."""
    if threads == 1:  # on this thread, which pacparser needs
        count, start = 0, time.perf_counter()
        while time.perf_counter() - start < seconds:
            url, host = REQUESTS[count % len(REQUESTS)]
            call(url, host)
            count += 1
        return count, time.perf_counter() - start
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
    return sum(counts), time.perf_counter() - start


def in_turns(sides, slice_of):
    """Runs slice_of(side, k) for every side and slice, the sides taking turns (the first
    of each slice alternating), and answers each side's slices in a list."""
    got = {name: [] for name, _ in sides}
    for k in range(SLICES):
        for name, side in sides if k % 2 == 0 else reversed(sides):
            got[name].append(slice_of(side, k))
    return got


def measure(ours, theirs, callers=(1, 2, 4, 8), calls=4000, seconds=1.0):
    """Per-call latency paced and back to back, and calls per second with each number of
    callers (pacparser: one), for both libraries in turns."""
    sides = [("pacparser", (theirs, (1,))), ("corvane", (ours, callers))]
    for side, _ in (theirs, ()), (ours, ()):
        for url, host in REQUESTS:  # warm up
            side(url, host)
    per_slice = calls // SLICES
    figures = {name: {} for name, _ in sides}
    for kind, pause in ("paced", PAUSE), ("back_to_back", 0):
        times = in_turns(sides, lambda side, k: latencies_us(side[0], per_slice, pause, k * per_slice))
        for name, slices in times.items():
            joined = [t for piece in slices for t in piece]
            figures[name][kind] = (statistics.median(joined), statistics.fmean(joined))
    counted = in_turns(sides, lambda side, k: {n: calls_in(side[0], n, seconds / SLICES) for n in side[1]})
    for name, slices in counted.items():
        figures[name]["rates"] = {
            n: sum(s[n][0] for s in slices) / sum(s[n][1] for s in slices) for n in slices[0]
        }
    for name, f in figures.items():
        print(f"{name}: per call, paced: median {f['paced'][0]:.1f} us, mean {f['paced'][1]:.1f} us")
        print(f"{name}: per call, back to back: median {f['back_to_back'][0]:.1f} us, "
              f"mean {f['back_to_back'][1]:.1f} us")
        for n, rate in f["rates"].items():
            print(f"{name}: {n} caller(s): {rate:,.0f} calls/s")
    return figures["corvane"], figures["pacparser"]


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


def wake_us(rounds=20000):
    """Half of a round trip between two threads that wait for each other (a blocked
    thread woken by another, twice per round)."""
    ping, pong = threading.Event(), threading.Event()

    def echo():
        for _ in range(rounds):
            ping.wait()
            ping.clear()
            pong.set()

    t = threading.Thread(target=echo)
    t.start()
    start = time.perf_counter_ns()
    for _ in range(rounds):
        ping.set()
        pong.wait()
        pong.clear()
    elapsed = time.perf_counter_ns() - start
    t.join()
    return elapsed / rounds / 2 / 1000


GOALS = [
    # name, figure, goal, whether the figure must stay at or below it
    ("paced latency (median), corvane / pacparser", "paced", 0.8, True),
    ("back-to-back latency (median), corvane / pacparser", "back_to_back", 1.5, True),
    ("calls per second, corvane with 8 callers / pacparser with 1", "threads8", 2.5, False),
]


def one_round(k, ours, theirs):
    load = os.getloadavg()
    print(f"== round {k}: load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}, {os.cpu_count()} processors")
    print(f"thread wake-up (Python threads, Event ping-pong): {wake_us():.1f} us per wake")
    c, p = measure(ours, theirs)
    ratios = {
        "paced": c["paced"][0] / p["paced"][0],
        "back_to_back": c["back_to_back"][0] / p["back_to_back"][0],
        "threads8": c["rates"][8] / p["rates"][1],
    }
    print(f"paced, mean per call, corvane / pacparser: {c['paced'][1] / p['paced'][1]:.2f}")
    print(f"back to back, mean per call, corvane / pacparser: {c['back_to_back'][1] / p['back_to_back'][1]:.2f}")
    for name, key, goal, at_most in GOALS:
        print(f"{name}: {ratios[key]:.2f} (goal {'at most' if at_most else 'at least'} {goal})")
    return ratios


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    ours = corvane_call()
    theirs = pacparser_call()
    for url, host in REQUESTS:
        print(f"  {url}: pacparser {theirs(url, host)!r}" + (f", corvane {ours(url, host).steps!r}" if ours else ""))
    if ours is None:
        sys.exit("corvane: the module is not importable, or cannot route here")
    results = [one_round(k + 1, ours, theirs) for k in range(rounds)]
    print(f"== median over {rounds} round(s)")
    for name, key, goal, at_most in GOALS:
        values = [r[key] for r in results]
        median = statistics.median(values)
        met = median <= goal if at_most else median >= goal
        listed = ", ".join(f"{v:.2f}" for v in values)
        print(f"{name}: {median:.2f} [{listed}] goal {'at most' if at_most else 'at least'} {goal}: "
              f"{'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
