"""A Watcher's life end to end, each in a child interpreter with its own session: close()
inside on_change, dropping the last reference, with blocks, fork, interpreter exit with a
live watch, and many starts and stops without leaking threads or descriptors."""

import subprocess
import sys
import textwrap

import pytest

from scenario import Session
from watch_scenario import http_host, KDE_DIRECT, kde_manual, PRELUDE, run


def test_close_from_inside_on_change(kde):
    answer = run(
        kde,
        f"""
        holder = {{}}
        answers = []
        def on_change(err, snapshot):
            record(err, snapshot)
            answers.append(holder["w"].close())
            answers.append(thread_name())
        holder["w"] = w = corvane.watch(on_change, env={{}})
        kioslaverc({kde_manual("one.example")!r})
        first = next_event()
        ended = wait_until(lambda: corvane_threads() == [])
        kioslaverc({kde_manual("two.example")!r})
        later = quiet()
        done(first=first, answers=answers, ended=ended, later=later, current=error_of(w.current), text=repr(w),
             again=w.close())
        """,
    )
    assert http_host(answer["first"]) == "one.example"
    assert answer["answers"] == [None, "corvane-python"]
    # The callback thread dropped the watch itself once on_change returned.
    assert answer["ended"] is True
    assert answer["later"] == []
    assert answer["current"] == ["ERR_WATCHER_CLOSED", "the watcher is closed"]
    assert answer["text"] == "<Watcher closed>"
    assert answer["again"] is None


def test_two_watches_closing_each_other_from_on_change(kde):
    # Both calls are in progress before either closes, so each close() is made on one
    # callback thread while the other watch's callback thread is busy closing the first.
    answer = run(
        kde,
        f"""
        both_inside = threading.Barrier(2)
        watches = {{}}
        answers = {{}}
        def closing(me, other):
            def on_change(err, snapshot):
                if me in answers:
                    return
                answers[me] = "waiting"
                try:
                    both_inside.wait(60)
                except threading.BrokenBarrierError:
                    answers[me] = "alone"
                    return
                answers[me] = [watches[other].close(), thread_name()]
            return on_change
        watches["one"] = corvane.watch(closing("one", "two"), env={{}})
        watches["two"] = corvane.watch(closing("two", "one"), env={{}})
        kioslaverc({kde_manual("one.example")!r})
        returned = wait_until(lambda: all(isinstance(answers.get(k), list) for k in ("one", "two")), timeout=90)
        if not returned:
            done(returned=False, answers=answers)
            os._exit(0)  # the callback threads wait for each other for ever
        ended = wait_until(lambda: corvane_threads() == [])
        done(returned=True, answers=answers, ended=ended,
             texts=[repr(w) for w in watches.values()],
             current=[error_of(w.current) for w in watches.values()],
             again=[w.close() for w in watches.values()])
        """,
    )
    assert answer["returned"] is True, answer["answers"]
    assert answer["answers"] == {"one": [None, "corvane-python"], "two": [None, "corvane-python"]}
    # Each callback thread saw its own watch closed once on_change returned, and dropped it.
    assert answer["ended"] is True
    assert answer["texts"] == ["<Watcher closed>", "<Watcher closed>"]
    assert answer["current"] == [["ERR_WATCHER_CLOSED", "the watcher is closed"]] * 2
    assert answer["again"] == [None, None]


def test_dropping_the_last_reference_stops_the_watch_and_releases_on_change(kde):
    answer = run(
        kde,
        f"""
        import weakref
        class OnChange:
            def __call__(self, err, snapshot):
                record(err, snapshot)
        callable_ = OnChange()
        released = weakref.ref(callable_)
        w = corvane.watch(callable_, env={{}}, poll_interval=0.2)
        del callable_
        wait_until(lambda: {{"corvane-python", "corvane-linux", "corvane-poll"}} <= set(corvane_threads()))
        running = corvane_threads()
        kioslaverc({kde_manual("one.example")!r})
        first = next_event()
        del w
        ended = wait_until(lambda: corvane_threads() == [])
        gc.collect()
        kioslaverc({kde_manual("two.example")!r})
        done(running=running, first=first, ended=ended, released=released() is None, later=quiet())
        """,
    )
    assert {"corvane-linux", "corvane-poll", "corvane-python"} <= set(answer["running"])
    assert http_host(answer["first"]) == "one.example"
    assert answer["ended"] is True
    assert answer["released"] is True
    assert answer["later"] == []


def test_with_block_binds_the_watcher_and_closes_it(kde):
    answer = run(
        kde,
        """
        with corvane.watch(record, env={}) as w:
            inside = [type(w).__name__, repr(w), corvane_threads() != []]
        after = [repr(w), error_of(w.current), corvane_threads_after_join()]
        try:
            with corvane.watch(record, env={}) as v:
                raise KeyError("inside")
        except KeyError as e:
            propagated = str(e)
        done(inside=inside, after=after, propagated=propagated, v=[repr(v), error_of(v.current), corvane_threads_after_join()])
        """,
    )
    assert answer["inside"] == ["Watcher", "<Watcher open>", True]
    closed = ["<Watcher closed>", ["ERR_WATCHER_CLOSED", "the watcher is closed"], []]
    assert answer["after"] == closed
    assert answer["propagated"] == "'inside'"
    assert answer["v"] == closed


def test_fork_child_follows_the_forked_rules_and_the_parent_watch_goes_on(kde):
    answer = run(
        kde,
        f"""
        import warnings
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running
        w = corvane.watch(record, env={{}}, poll_interval=0.2)
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            seen = [repr(w), error_of(w.current), w.close(), repr(w), error_of(w.current), corvane_threads()]
            with os.fdopen(write_end, "w") as out:
                out.write(json.dumps(seen))
            del w
            gc.collect()
            sys.exit(7)  # a normal interpreter exit, with the parent's watch inherited
        os.close(write_end)
        with os.fdopen(read_end) as f:
            child = json.loads(f.read())
        _, status = os.waitpid(pid, 0)
        kioslaverc({kde_manual("after-fork.example")!r})
        parent_event = next_event()
        done(child=child, exit_code=os.waitstatus_to_exitcode(status), parent_event=parent_event, text=repr(w))
        w.close()
        """,
    )
    forked = ["ERR_FORKED", "the watcher belongs to the parent process"]
    assert answer["child"] == ["<Watcher forked>", forked, None, "<Watcher forked>", forked, []]
    assert answer["exit_code"] == 7
    assert http_host(answer["parent_event"]) == "after-fork.example"
    assert answer["text"] == "<Watcher open>"


EXITS = {
    # The script ends with a watch open.
    "live watch": """
        w = corvane.watch(record, env={})
        """,
    # ... with polling and the change sources running.
    "live watch with polling": """
        w = corvane.watch(record, env={}, poll_interval=0.2)
        """,
    # ... while on_change is in the middle of a call.
    "on_change running": """
        started = threading.Event()
        def slow(err, snapshot):
            started.set()
            time.sleep(1.0)
        w = corvane.watch(slow, env={}, poll_interval=0.2)
        kioslaverc("[Proxy Settings]\\nProxyType=1\\nhttpProxy=x.example 3128\\n")
        assert started.wait(60)
        """,
    # ... with the watch in a reference cycle, and several watches.
    "cycle and many": """
        class Holder:
            def __call__(self, err, snapshot):
                pass
        h = Holder()
        h.w = corvane.watch(h, env={}, poll_interval=0.2)
        others = [corvane.watch(record, env={}) for _ in range(5)]
        """,
    # ... by sys.exit from another thread's view: the main thread exits, a Python thread waits.
    "sys.exit with a Python thread": """
        w = corvane.watch(record, env={}, poll_interval=0.2)
        threading.Thread(target=time.sleep, args=(0.5,)).start()
        sys.exit(3)
        """,
}


@pytest.mark.parametrize("name", list(EXITS))
def test_interpreter_exit_with_a_running_watch(kde, name):
    script = PRELUDE + textwrap.dedent(EXITS[name]) + "\nprint('exiting', flush=True)\n"
    # Ended at all is the check; the timeout is only a bound against hanging for ever.
    result = subprocess.run(
        [sys.executable, "-c", script], env=kde.env, capture_output=True, text=True, timeout=120, check=False
    )
    expected = 3 if "sys.exit" in name else 0
    assert (result.returncode, result.stderr) == (expected, "")
    if expected == 0:
        assert result.stdout == "exiting\n"


@pytest.mark.parametrize(
    ("desktop", "poll_interval"),
    [("KDE", 0.2), ("KDE", None), ("GNOME", None), ("GNOME", 0.2)],
)
def test_repeated_start_and_close_leaks_no_thread_and_no_descriptor(tmp_path, desktop, poll_interval):
    s = Session(tmp_path, desktop=desktop)
    if desktop == "KDE":
        s.without_gsettings_schema()
        s.kioslaverc(KDE_DIRECT)
    # Each thread names itself once it runs, so the first watch is looked at once all its threads have.
    expected = {"corvane-python", "corvane-linux"}
    if poll_interval is not None:
        expected.add("corvane-poll")
    if desktop == "GNOME":
        expected.add("corvane-gsettin")
    answer = run(
        s,
        f"""
        # The first watch loads what a process keeps for good (GLib and its own threads).
        corvane.watch(record, env={{}}, poll_interval={poll_interval!r}).close()
        wait_until(lambda: corvane_threads() == [])
        before = [tasks(), fds()]
        running = []
        for i in range(500):
            w = corvane.watch(record, env={{}}, poll_interval={poll_interval!r})
            if i == 0:
                wait_until(lambda: set({sorted(expected)!r}) <= set(corvane_threads()))
                running = corvane_threads()
            w.close()
        # A joined thread may stay listed in /proc for a moment after the join.
        wait_until(lambda: corvane_threads() == [])
        after = [tasks(), fds()]
        done(before=before, after=after, running=running, calls=quiet(0.5))
        """,
        timeout=600,
    )
    assert answer["after"] == answer["before"]
    assert "corvane-python" in answer["running"] and "corvane-linux" in answer["running"]
    assert ("corvane-poll" in answer["running"]) == (poll_interval is not None)
    # The name is cut to the 15 bytes that Linux keeps.
    assert any(name.startswith("corvane-gsettin") for name in answer["running"]) == (desktop == "GNOME")
    assert answer["calls"] == []
