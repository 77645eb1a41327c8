"""corvane in legacy subinterpreters (`_interpreters`): read() and route() work there, watch()
is refused there, and a subinterpreter's end leaves the main interpreter's watches running.
Each scenario runs in a child interpreter with its own session (see watch_scenario)."""

import json
import textwrap

from watch_scenario import http_host, kde_manual, run

# Runs `code` in a new legacy subinterpreter and destroys it; the exception it raised, as
# text, or None.
IN_SUBINTERPRETER = '''
import _interpreters


def in_subinterpreter(code):
    interp = _interpreters.create("legacy")
    try:
        failure = _interpreters.exec(interp, code)
        return None if failure is None else f"{failure.type.__name__}: {failure.msg}"
    finally:
        _interpreters.destroy(interp)
'''


def test_a_subinterpreters_end_leaves_the_main_watch_running(kde):
    answer = run(
        kde,
        IN_SUBINTERPRETER
        + textwrap.dedent(f"""
        w = corvane.watch(record, env={{}})
        wait_until(lambda: "corvane-python" in corvane_threads())
        failure = in_subinterpreter("import corvane")
        kioslaverc({kde_manual("after.example")!r})
        after = next_event()
        current = w.current().to_dict()
        w.close()

        # A watch opened after the subinterpreter's end calls on_change too.
        w = corvane.watch(record, env={{}})
        kioslaverc({kde_manual("later.example")!r})
        later = next_event()
        w.close()
        done(failure=failure, after=after, current=current, later=later)
        """),
    )
    assert answer["failure"] is None
    assert http_host(answer["after"]) == "after.example"
    assert answer["after"]["thread"] == "corvane-python"
    assert answer["current"] == answer["after"]["dict"]
    assert http_host(answer["later"]) == "later.example"


def test_read_and_route_work_in_a_subinterpreter(kde, tmp_path):
    out = tmp_path / "answer.json"
    code = f"""
import json
import corvane
s = corvane.read(env={{"http_proxy": "http://u:s3cret@proxy.example:3128"}})
route = s.route("http://a.example/")
with open({str(out)!r}, "w") as f:
    json.dump({{"dict": s.to_dict(), "sources": s.diagnostics().sources, "steps": route.steps,
               "kind": route.kind, "repr": repr(route)}}, f)
"""
    answer = run(
        kde,
        IN_SUBINTERPRETER
        + textwrap.dedent(f"""
        failure = in_subinterpreter({code!r})
        # The main interpreter reads the same afterwards.
        steps = corvane.read(env={{"http_proxy": "http://proxy.example:3128"}}).route("http://a.example/").steps
        done(failure=failure, steps=steps)
        """),
    )
    assert answer["failure"] is None
    assert answer["steps"] == ["http://proxy.example:3128/"]
    inside = json.loads(out.read_text())
    assert inside["steps"] == ["http://u:s3cret@proxy.example:3128/"]
    assert inside["kind"] == "steps"
    assert "s3cret" not in inside["repr"]
    assert inside["sources"] == ["Env", "Kioslaverc"]
    assert inside["dict"]["mode"]["kind"] == "manual"


def test_an_isolated_subinterpreter_refuses_the_import(kde):
    # Only the main interpreter and legacy subinterpreters load the module.
    answer = run(
        kde,
        textwrap.dedent("""
        import _interpreters
        interp = _interpreters.create()
        try:
            failure = _interpreters.exec(interp, "import corvane")
        finally:
            _interpreters.destroy(interp)
        done(failure=None if failure is None else failure.type.__name__)
        """),
    )
    assert answer["failure"] == "ImportError"


def test_watch_is_refused_in_a_subinterpreter(kde):
    code = """
import corvane
try:
    w = corvane.watch(lambda err, snapshot: None, env={})
except corvane.CorvaneError as e:
    raise RuntimeError(f"{e.code}|{e}") from None
w.close()
"""
    answer = run(
        kde,
        IN_SUBINTERPRETER
        + textwrap.dedent(f"""
        failure = in_subinterpreter({code!r})
        threads = corvane_threads()
        # The main interpreter still watches.
        w = corvane.watch(record, env={{}})
        kioslaverc({kde_manual("main.example")!r})
        event = next_event()
        w.close()
        done(failure=failure, threads=threads, event=event)
        """),
    )
    assert answer["failure"] == (
        "RuntimeError: ERR_CORVANE|watch() runs only in the main interpreter; read() and route() work in this one too"
    )
    assert answer["threads"] == []
    assert http_host(answer["event"]) == "main.example"
