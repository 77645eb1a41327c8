#!/bin/sh
# Runs inside the build root (see tools/devroot): configures, builds and tests. The stages
# named *-armhf are for the target, 32-bit ARM: build-armhf cross-compiles in the amd64 root,
# test-armhf runs the result in the armhf root (emulated), where the checkout is bound at the
# same path.
set -eu
jobs=$(nproc)
release=build/release
asan=build/asan
tsan=build/tsan
# The C++ tests that exercise threads, run again under ThreadSanitizer (a ctest regex; tests
# that hide GLib with a loader audit module are left out: it cannot load beside the runtime).
tsan_tests='Channel|ThreadName|WatchShared|FileWatcher|KioslavercHandler|KioslavercFileWatch|LinuxThread|PollThread|^Watch\.|^Watcher\.|^WatchSystem\.(Gnome|Kde|AThread|ChangeSources)|GSettingsWatchOn\.(Changes|Stop)|GSettingsStorm\.|Parker|WatcherCore|^PacPoolTest\.|^PacJob\.|^PacEngine\.|^RouteModeWithPac\.|^EvaluatePac\.|^RouteRequest\.|^PacContainmentPool\.'
# Left out of that run: ThreadSanitizer cannot start threads in a child forked from a
# threaded process, which the fork tests do; ten thousand callers take minutes under it and
# then mostly miss their one-second budget, which says nothing about races.
tsan_skip='^PacPoolTest\.(ChildAfterFork|TenThousandConcurrentCallers)'
tsan_supp=
[ -f tools/tsan.supp ] && tsan_supp="$PWD/tools/tsan.supp"
armhf=build/armhf
# The module built for the next interpreter as well (native only); the Python tests run
# with it too, taking their helper programs from the release tree.
py_next=python3.15
py_next_tree=build/py315

configure() {  # dir, extra cmake args...
  dir=$1; shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR=ON "$@" >/dev/null
}

build_release() {
  configure "$release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FREETHREADED_CHECK=ON
  cmake --build "$release" -j "$jobs"
}

build_asan() {
  configure "$asan" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_PYTHON=OFF -DCORVANE_BENCH=OFF
  cmake --build "$asan" -j "$jobs"
}

build_tsan() {
  configure "$tsan" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON -DCORVANE_PYTHON=OFF -DCORVANE_BENCH=OFF
  cmake --build "$tsan" -j "$jobs" --target corvane_tests
}

build_py_next() {  # the module alone: the core's C++ tests run in the release tree
  configure "$py_next_tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$(command -v "$py_next")" \
    -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF
  cmake --build "$py_next_tree" -j "$jobs" --target corvane
}

test_py_next() {  # pytest arguments...
  build_py_next || return 1
  PYTHONPATH="$PWD/$py_next_tree/bindings/python" CORVANE_BUILD_DIR="$PWD/$release" \
    "$py_next" -m pytest -q -p no:cacheprovider tests/python "$@"
}

build_armhf() {
  configure "$armhf" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FREETHREADED_CHECK=ON
  cmake --build "$armhf" -j "$jobs"
}

# The libFuzzer targets (x86_64 only: the armhf stages never build them). Each runs for
# the given seconds, two at a time, from its committed seeds (fuzz/seeds/NAME) and a
# scratch corpus in the build tree; a finding is saved in build/fuzz/findings and fails
# the stage.
fuzz=build/fuzz
fuzz_run() {  # seconds
  configure "$fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF -DCORVANE_PYTHON=OFF -DCORVANE_BENCH=OFF
  cmake --build "$fuzz" -j "$jobs"
  mkdir -p "$fuzz/findings" "$fuzz/logs"
  for t in fuzz/*_fuzz.cpp; do basename "$t" .cpp; done |
    xargs -P 2 -I{} sh -c '
      mkdir -p "$0/corpus/{}"
      if "$0/fuzz/{}" -max_total_time="$1" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
           -artifact_prefix="$0/findings/{}-" "$0/corpus/{}" "fuzz/seeds/{}" >"$0/logs/{}.log" 2>&1; then
        runs=$(sed -n "s/^stat::number_of_executed_units: *//p" "$0/logs/{}.log")
        echo "fuzz {}: $runs runs in $1 s, no finding"
      else
        tail -n 40 "$0/logs/{}.log"
        echo "fuzz {}: FINDING (see $0/logs/{}.log and $0/findings)"
        exit 1
      fi' "$fuzz" "$1"
}

module_env() {  # build tree
  export PYTHONPATH="$PWD/${1:-$release}/bindings/python${PYTHONPATH:+:$PYTHONPATH}"
}

cmd=${1:-}; shift || true
case "$cmd" in
  build)
    build_release
    build_asan
    build_tsan ;;
  test)
    build_release
    build_asan
    build_tsan
    status=0
    echo "== C++ tests (release)"
    ctest --test-dir "$release" --output-on-failure -j "$jobs" || status=1
    echo "== C++ tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$asan" --output-on-failure -j "$jobs" || status=1
    echo "== C++ tests of threaded code (ThreadSanitizer)"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1${tsan_supp:+ suppressions=$tsan_supp}" \
      ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -R "$tsan_tests" -E "$tsan_skip" || status=1
    echo "== Python tests"
    module_env
    CORVANE_BUILD_DIR="$PWD/$release" python3.14 -m pytest -q -p no:cacheprovider tests/python "$@" || status=1
    echo "== Python tests ($py_next)"
    test_py_next "$@" || status=1
    echo "== Fuzz targets (x86_64 only, 15 s each)"
    fuzz_run 15 || status=1
    exit $status ;;
  test-python-next)
    # Only the Python tests with the next interpreter: tools/build.sh test-python-next [PYTEST ARGS].
    build_release
    test_py_next "$@" ;;
  fuzz)
    # A longer local run: tools/build.sh fuzz [SECONDS per target, default 600].
    fuzz_run "${1:-600}" ;;
  build-armhf)
    build_armhf ;;
  test-armhf)
    [ "$(uname -m)" = armv7l ] || { echo "test-armhf runs in the armhf root" >&2; exit 2; }
    [ -f "$armhf/build.ninja" ] || { echo "no $armhf tree; run build-armhf first" >&2; exit 2; }
    status=0
    echo "== C++ tests (armhf, $(uname -m))"
    # Emulation makes everything slower, but no single test should take minutes.
    ctest --test-dir "$armhf" --output-on-failure -j "$jobs" --timeout 300 || status=1
    echo "== Python tests (armhf, $(uname -m))"
    module_env "$armhf"
    CORVANE_BUILD_DIR="$PWD/$armhf" python3.14 -m pytest -q -p no:cacheprovider tests/python "$@" || status=1
    exit $status ;;
  shell-armhf)
    module_env "$armhf"
    if [ $# -eq 0 ]; then exec bash; else exec "$@"; fi ;;
  run)
    build_release
    module_env
    exec python3.14 tools/show.py "$@" ;;
  bench)
    build_release
    "$release/bench/corvane_bench" "$@"
    module_env
    for b in bench/*.py; do [ -e "$b" ] && python3.14 "$b"; done ;;
  shell)
    build_release
    module_env
    if [ $# -eq 0 ]; then exec bash; else exec "$@"; fi ;;
  *) echo "usage: tools/build.sh build|test|test-python-next|fuzz|run|bench|shell|build-armhf|test-armhf|shell-armhf" >&2; exit 2 ;;
esac
