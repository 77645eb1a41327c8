"""Children of fork beside corvane's own work on GLib: a thread of the parent reading the GNOME
settings in a loop, watches re-reading them, a multiprocessing pool of forked workers. Each
child reads (or watches) once, and a child that does not answer within a generous time is
killed and counted as hung. The GNOME settings live in dconf on a private session bus, and in
GLib's keyfile backend.

CORVANE_FORK_CHILDREN sets how many children each scenario forks (by default a few dozen,
enough to hang a child almost every run when GLib's locks straddle the fork); raise it for a
long run by hand."""

import os
import textwrap

import pytest

from scenario import DconfBus, Session
from watch_scenario import http_host, run

CHILDREN = int(os.environ.get("CORVANE_FORK_CHILDREN", "40"))

# The parent's side of every scenario: fork `CHILDREN` children one after the other, each
# running `child()` and leaving with its answer as exit status, then wait for them all. A
# child still running at the deadline is killed and counted as hung.
FORKS = r'''
import signal, traceback, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running
CHILD_TIME = 90.0


def fork_children(count, child):
    pids = []
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            try:
                code = child()
            except BaseException:
                traceback.print_exc()
                code = 4
            os._exit(code)
        pids.append(pid)
        time.sleep(0.005)
    outcomes = []
    deadline = time.monotonic() + CHILD_TIME
    for pid in pids:
        while True:
            done_pid, status = os.waitpid(pid, os.WNOHANG)
            if done_pid:
                outcomes.append(os.waitstatus_to_exitcode(status))
                break
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                outcomes.append("hung")
                break
            time.sleep(0.01)
    return outcomes


def reads_right():
    """0 when read() gives the session's proxy, 3 when it gives something else."""
    mode = corvane.read(env={}).to_dict()["mode"]
    return 0 if mode["kind"] == "manual" and mode["proxies"]["http"]["host"] == "start.example" else 3


def watches_right():
    """0 when a watch starts and its first configuration is the session's proxy. It polls: a
    child's watch hears nothing from GLib's notifications (they go to the parent)."""
    with corvane.watch(lambda err, snapshot: None, env={}, poll_interval=0.2) as w:
        mode = w.current().to_dict()["mode"]
    return 0 if mode["kind"] == "manual" and mode["proxies"]["http"]["host"] == "start.example" else 3


def first_reading():
    """The process's first reading. Under dconf it subscribes the process to the settings,
    which dconf's and GLib's own threads then carry out on the session bus: a child forked
    while they do may still inherit their locks held (corvane cannot hold them off), so the
    scenarios let them finish first."""
    corvane.read(env={})
    time.sleep(1.0)


def reading_thread():
    first_reading()
    stop = threading.Event()
    def loop():
        while not stop.is_set():
            corvane.read(env={})
    thread = threading.Thread(target=loop)
    thread.start()
    def end():
        stop.set()
        thread.join()
    return end
'''


def forks(body: str) -> str:
    return FORKS + textwrap.dedent(body)


def gnome_session(tmp_path, backend: str, request) -> Session:
    s = Session(tmp_path)
    if backend == "dconf":
        bus = DconfBus(s)
        request.addfinalizer(bus.close)
    s.gsettings("mode", "'manual'")
    s.gsettings("use-same-proxy", "false")
    s.gsettings("http.host", "'start.example'")
    s.gsettings("http.port", "3128")
    return s


@pytest.fixture(params=["dconf", "keyfile"])
def gnome(tmp_path, request) -> Session:
    return gnome_session(tmp_path, request.param, request)


@pytest.fixture
def gnome_dconf(tmp_path, request) -> Session:
    return gnome_session(tmp_path, "dconf", request)


def assert_none_hung(outcomes):
    assert len(outcomes) == CHILDREN
    assert outcomes == [0] * CHILDREN, f"{outcomes.count('hung')} of {CHILDREN} children hung: {outcomes}"


@pytest.mark.parametrize("child", ["reads_right", "watches_right"])
def test_children_forked_beside_a_reading_thread(gnome, child):
    answer = run(
        gnome,
        forks(
            f"""
        end = reading_thread()
        outcomes = fork_children({CHILDREN}, {child})
        end()
        done(outcomes=outcomes)
        """
        ),
    )
    assert_none_hung(answer["outcomes"])


def test_children_forked_beside_polling_watches(gnome):
    # Each watch re-reads five times a second on a thread of its own.
    answer = run(
        gnome,
        forks(
            f"""
        first_reading()
        watches = [corvane.watch(lambda err, snapshot: None, env={{}}, poll_interval=0.2) for _ in range(8)]
        outcomes = fork_children({CHILDREN}, reads_right)
        for w in watches:
            w.close()
        done(outcomes=outcomes)
        """
        ),
    )
    assert_none_hung(answer["outcomes"])


def test_fork_pool_workers_beside_a_polling_watch(gnome_dconf):
    pools = max(CHILDREN // 8, 2)
    answer = run(
        gnome_dconf,
        forks(
            f"""
        import multiprocessing

        def work(i):
            snapshot = corvane.read(env={{}})
            return [snapshot.to_dict()["mode"]["proxies"]["http"]["host"], snapshot.route("http://example.org/").steps]

        end = reading_thread()
        w = corvane.watch(lambda err, snapshot: None, env={{}}, poll_interval=0.2)
        outcomes = []
        context = multiprocessing.get_context("fork")
        for _ in range({pools}):
            pool = context.Pool(4)
            try:
                answers = pool.map_async(work, range(8)).get(CHILD_TIME)
                outcomes.append(0 if answers == [["start.example", ["http://start.example:3128/"]]] * 8 else answers)
            except multiprocessing.TimeoutError:
                outcomes.append("hung")
            pool.terminate()
            pool.join()
        w.close()
        end()
        done(outcomes=outcomes)
        """
        ),
    )
    assert answer["outcomes"] == [0] * max(CHILDREN // 8, 2), answer["outcomes"]


def test_a_child_reads_and_its_polling_watch_sees_changes(gnome_dconf):
    # Forked while the parent reads and watches; the child then reads, and watches while it
    # changes the settings itself.
    answer = run(
        gnome_dconf,
        forks(
            """
        end = reading_thread()
        parent_watch = corvane.watch(lambda err, snapshot: None, env={}, poll_interval=0.2)

        def child():
            if reads_right() != 0:
                return 3
            with corvane.watch(record, env={}, poll_interval=0.2) as w:
                gsettings("http.host", "'child.example'")
                event = next_event(CHILD_TIME / 2)
            return 0 if event and event["dict"]["mode"]["proxies"]["http"]["host"] == "child.example" else 5

        outcomes = fork_children(1, child)
        after = corvane.read(env={}).to_dict()["mode"]["proxies"]["http"]["host"]
        parent_watch.close()
        end()
        done(outcomes=outcomes, after=after)
        """
        ),
    )
    assert answer["outcomes"] == [0]
    assert answer["after"] == "child.example"


def test_a_childs_watch_without_polling(gnome_dconf):
    # GLib hands the settings' change notifications to the process whose reading subscribed
    # it first, and never to a forked child: there a watch without polling would never hear
    # of a change, so it is refused and says what to do. A child forked before the parent's
    # first reading subscribes itself, and its watch sees each change.
    answer = run(
        gnome_dconf,
        forks(
            """
        def sees(host):
            deadline = time.monotonic() + CHILD_TIME / 4
            while (left := deadline - time.monotonic()) > 0:
                event = next_event(left)
                if event and event["dict"]["mode"]["proxies"]["http"]["host"] == host:
                    return True
            return False

        def watches_each_change():
            with corvane.watch(record, env={}):
                # The second change comes long after the watch's start, so only a
                # notification can bring it.
                for host in ("one.example", "two.example"):
                    gsettings("http.host", f"'{host}'")
                    if not sees(host):
                        return 5
            return 0

        reader, writer = os.pipe()

        def refused():
            with os.fdopen(writer, "w") as out:
                json.dump(error_of(lambda: corvane.watch(record, env={})), out)
            return 0

        before = fork_children(1, watches_each_change)
        first_reading()
        after = fork_children(1, refused)
        os.close(writer)
        with os.fdopen(reader) as got:
            refusal = json.loads(got.read() or "null")
        done(before=before, after=after, refusal=refusal)
        """
        ),
    )
    assert answer["before"] == [0]
    assert answer["after"] == [0]
    code, text = answer["refusal"]
    assert code == "ERR_IO"
    assert "in a child of fork" in text and "poll_interval" in text, text
