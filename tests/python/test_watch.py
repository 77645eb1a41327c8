"""watch() end to end: what reaches on_change when the desktop settings change, each
scenario in a child interpreter with its own session (kioslaverc files on a KDE desktop,
the GSettings keyfile backend changed with the gsettings tool, polling)."""

import pytest

from scenario import Session
from watch_scenario import http_host, KDE_DIRECT, kde_manual, run


@pytest.fixture
def gnome(tmp_path) -> Session:
    s = Session(tmp_path)
    s.gsettings("mode", "'manual'")
    s.gsettings("use-same-proxy", "false")
    s.gsettings("http.host", "'start.example'")
    s.gsettings("http.port", "3128")
    return s


def test_each_settled_kioslaverc_change_is_one_call(kde):
    answer = run(
        kde,
        """
        w = corvane.watch(record, env={})
        first = w.current().to_dict()
        at_start = quiet()
        calls = []
        for host in ["one.example", "two.example", "three.example"]:
            kioslaverc(f"[Proxy Settings]\\nProxyType=1\\nhttpProxy={host} 3128\\n")
            calls.append(next_event())
            calls.extend(quiet())
        latest = w.current().to_dict()
        w.close()
        done(first=first, at_start=at_start, calls=calls, latest=latest)
        """,
    )
    # The configuration the watch starts with is the baseline: never delivered.
    assert answer["first"]["mode"] == {"kind": "direct"}
    assert answer["first"]["sources"] == [{"source": "Kioslaverc", "mode": {"kind": "direct"}}]
    assert answer["at_start"] == []
    assert [http_host(e) for e in answer["calls"]] == ["one.example", "two.example", "three.example"]
    for event in answer["calls"]:
        assert event["thread"] == "corvane-python"
        assert event["dict"]["os_readable"] is True
        assert [s["source"] for s in event["dict"]["sources"]] == ["Kioslaverc"]
    assert answer["latest"] == answer["calls"][-1]["dict"]


@pytest.mark.parametrize(
    ("writes", "expected"),
    [
        # A burst inside the settle delay is one re-read: one call with the last value.
        (["a.example", "b.example", "c.example"], ["c.example"]),
        # A change undone within the settle delay reads as no change at all.
        (["a.example", None], []),
        # Rewriting the same settings is no change either.
        ([None, None], []),
    ],
)
def test_changes_within_the_settle_delay(kde, writes, expected):
    answer = run(
        kde,
        f"""
        w = corvane.watch(record, env={{}})
        for host in {writes!r}:
            kioslaverc(f"[Proxy Settings]\\nProxyType=1\\nhttpProxy={{host}} 3128\\n" if host else {KDE_DIRECT!r})
        calls = quiet(3.0)
        w.close()
        done(calls=calls)
        """,
    )
    assert [http_host(e) for e in answer["calls"]] == expected


# The gsettings tool writes the keyfile from another process; this process's keyfile backend
# reloads it from GLib's default main context, which an application built on GLib runs. The
# child does the same with a thread of its own.


def test_each_gsettings_change_is_one_call(gnome):
    answer = run(
        gnome,
        """
        run_glib_main_loop()
        w = corvane.watch(record, env={})
        first = w.current().to_dict()
        at_start = quiet()
        calls = []
        for port in ["8001", "8002"]:
            gsettings("http.port", port)
            calls.append(next_event())
            calls.extend(quiet())
        gsettings("http.port", "8002")  # the same value again: no change
        calls.extend(quiet())
        w.close()
        done(first=first, at_start=at_start, calls=calls)
        """,
    )
    assert answer["first"]["mode"]["proxies"]["http"]["port"] == 3128
    assert answer["at_start"] == []
    assert [e["dict"]["mode"]["proxies"]["http"]["port"] for e in answer["calls"]] == [8001, 8002]
    for event in answer["calls"]:
        assert event["thread"] == "corvane-python"
        assert event["dict"]["sources"][0]["source"] == "GSettings"


def test_failed_reread_is_delivered_with_its_code(gnome):
    answer = run(
        gnome,
        """
        run_glib_main_loop()
        w = corvane.watch(record, env={})
        gsettings("autoconfig-url", "'//u:s3cret@wpad/proxy.pac'")  # unused in manual mode
        unused = quiet()
        gsettings("mode", "'auto'")
        failure = next_event()
        after_failure = quiet()
        # The last good configuration stays current.
        current = w.current().to_dict()
        gsettings("http.host", "'again.example'")
        gsettings("mode", "'manual'")
        # On a slow machine the host's change settles while the mode is still 'auto': that
        # re-read fails again, and its error comes before the recovery.
        failed_again = []
        recovered = next_event()
        while recovered is not None and "error" in recovered:
            failed_again.append(recovered["error"][1])
            recovered = next_event()
        w.close()
        done(unused=unused, failure=failure, after_failure=after_failure, current=current,
             failed_again=failed_again, recovered=recovered)
        """,
    )
    assert answer["unused"] == []
    failure = answer["failure"]
    assert failure is not None and "error" in failure, failure
    name, code, message = failure["error"]
    assert (name, code) == ("CorvaneError", "ERR_INVALID_PROXY_URL")
    assert message.startswith("invalid proxy URL ") and message.endswith(": relative URL without a base")
    assert "s3cret" not in message
    assert failure["snapshot_none"] is True
    assert failure["thread"] == "corvane-python"
    assert answer["after_failure"] == []
    assert answer["current"]["mode"]["proxies"]["http"]["host"] == "start.example"
    assert set(answer["failed_again"]) <= {"ERR_INVALID_PROXY_URL"}
    assert http_host(answer["recovered"]) == "again.example"


@pytest.mark.parametrize(("poll_interval", "expected"), [(0.2, ["late.example"]), (None, [])])
def test_polling_sees_what_no_change_source_does(tmp_path, poll_interval, expected):
    # The user's configuration directory does not exist at the start, so it is not watched;
    # the system directory's kioslaverc answers the first reading. The user's file that
    # appears later is seen by polling only.
    s = Session(tmp_path, desktop="KDE").without_gsettings_schema()
    s.kioslaverc(KDE_DIRECT, s.system_dirs[1])
    s.config.rmdir()
    answer = run(
        s,
        f"""
        w = corvane.watch(record, env={{}}, poll_interval={poll_interval!r})
        first = w.current().to_dict()
        quiet(1.0)
        os.mkdir(os.environ["XDG_CONFIG_HOME"])
        kioslaverc("[Proxy Settings]\\nProxyType=1\\nhttpProxy=late.example 3128\\n")
        calls = quiet(4.0)
        w.close()
        done(first=first, calls=calls)
        """,
    )
    assert answer["first"]["mode"] == {"kind": "direct"}
    assert [http_host(e) for e in answer["calls"]] == expected


@pytest.mark.parametrize(
    ("precedence", "sources"),
    [
        ("before-system", ["Env", "Kioslaverc"]),
        ("after-system", ["Kioslaverc", "Env"]),
        ("ignore", ["Kioslaverc"]),
    ],
)
def test_deliveries_are_layered_with_the_environment_captured_at_the_start(kde, precedence, sources):
    answer = run(
        kde,
        f"""
        env = {{"https_proxy": "http://env.example:8080"}}
        w = corvane.watch(record, env=env, precedence={precedence!r})
        env["https_proxy"] = "http://changed.example:1"  # captured already: not seen
        baseline = w.current().to_dict()
        read_now = corvane.read(env={{"https_proxy": "http://env.example:8080"}}, precedence={precedence!r}).to_dict()
        kioslaverc({kde_manual("kde.example")!r})
        call = next_event()
        current = w.current().to_dict()
        w.close()
        done(baseline=baseline, read_now=read_now, call=call, current=current)
        """,
    )
    assert answer["baseline"] == answer["read_now"]
    call = answer["call"]["dict"]
    assert [s["source"] for s in call["sources"]] == sources
    if precedence == "before-system":
        assert call["mode"]["proxies"]["https"]["host"] == "env.example"
    else:
        assert call["mode"]["proxies"]["http"]["host"] == "kde.example"
    assert call == answer["current"]


def test_no_store_at_all_gives_a_watch_without_thread(tmp_path):
    s = Session(tmp_path, desktop="KDE").without_gsettings_schema()
    answer = run(
        s,
        """
        before = tasks()
        w = corvane.watch(record, env={"http_proxy": "http://env.example:3128"}, poll_interval=0.2)
        after = tasks()
        kioslaverc("[Proxy Settings]\\nProxyType=1\\nhttpProxy=kde.example 3128\\n")
        calls = quiet(2.0)
        current = w.current().to_dict()
        text = repr(w)
        w.close()
        done(before=before, after=after, calls=calls, current=current, text=text, closed=repr(w))
        """,
    )
    assert answer["after"] == answer["before"]
    assert answer["calls"] == []
    assert answer["current"]["os_readable"] is False
    assert [s["source"] for s in answer["current"]["sources"]] == ["Env"]
    assert answer["current"]["mode"]["proxies"]["http"]["host"] == "env.example"
    assert (answer["text"], answer["closed"]) == ("<Watcher open>", "<Watcher closed>")


def test_on_change_raising_goes_to_the_unraisable_hook_and_the_watch_goes_on(kde):
    answer = run(
        kde,
        """
        seen = []
        def on_change(err, snapshot):
            record(err, snapshot)
            raise RuntimeError("from on_change")
        def hook(unraisable):
            seen.append([type(unraisable.exc_value).__name__, str(unraisable.exc_value),
                         unraisable.object is on_change])
        sys.unraisablehook = hook
        w = corvane.watch(on_change, env={})
        calls = []
        for host in ["one.example", "two.example"]:
            kioslaverc(f"[Proxy Settings]\\nProxyType=1\\nhttpProxy={host} 3128\\n")
            calls.append(next_event())
        w.close()
        done(calls=calls, seen=seen)
        """,
    )
    assert [http_host(e) for e in answer["calls"]] == ["one.example", "two.example"]
    assert answer["seen"] == [["RuntimeError", "from on_change", True]] * 2


def test_after_the_exit_hooks_ran_no_call_is_made_and_the_threads_end(kde):
    answer = run(
        kde,
        """
        import atexit
        w = corvane.watch(record, env={}, poll_interval=0.2)
        wait_until(lambda: {"corvane-python", "corvane-linux", "corvane-poll"} <= set(corvane_threads()))
        running = corvane_threads()
        atexit._run_exitfuncs()
        kioslaverc("[Proxy Settings]\\nProxyType=1\\nhttpProxy=late.example 3128\\n")
        calls = quiet(2.0)
        ended = wait_until(lambda: corvane_threads() == [])
        stopped = error_of(w.current)
        done(running=running, calls=calls, ended=ended, stopped=stopped, text=repr(w))
        """,
    )
    assert "corvane-python" in answer["running"] and "corvane-linux" in answer["running"]
    assert answer["calls"] == []
    assert answer["ended"] is True
    # The watch stopped on its own: not closed.
    assert answer["stopped"] == ["ERR_CORVANE", "the watch has stopped; open a new one"]
    assert answer["text"] == "<Watcher open>"


def test_failed_kioslaverc_reread_is_delivered_with_its_code_and_the_watch_goes_on(kde):
    answer = run(
        kde,
        f"""
        w = corvane.watch(record, env={{}})
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "kioslaverc"), "wb") as f:
            f.write(b"[Proxy Settings]\\nProxyType=1\\nhttpProxy=\\xff 3128\\n")
        failure = next_event()
        after_failure = quiet()
        current = w.current().to_dict()
        kioslaverc({kde_manual("fixed.example")!r})
        recovered = next_event()
        w.close()
        done(failure=failure, after_failure=after_failure, current=current, recovered=recovered)
        """,
    )
    failure = answer["failure"]
    assert failure is not None and "error" in failure, failure
    name, code, message = failure["error"]
    assert (name, code) == ("CorvaneError", "ERR_IO")
    assert message == f"reading {kde.config / 'kioslaverc'}"
    assert failure["snapshot_none"] is True
    assert failure["thread"] == "corvane-python"
    assert answer["after_failure"] == []
    # The last good configuration stays current.
    assert answer["current"]["mode"] == {"kind": "direct"}
    assert http_host(answer["recovered"]) == "fixed.example"
