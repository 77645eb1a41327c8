#!/usr/bin/env bash
# `./dev run` shows this machine: run with proxy variables and a KDE session whose kioslaverc
# names a proxy, it shows both sources with their passwords masked, and routes by them.
# Runs on the host, since `./dev run` enters the build root itself; prints one line, PASS or
# FAIL, and exits non-zero on failure.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/config" "$tmp/xdg"
cat >"$tmp/config/kioslaverc" <<'KIOSLAVERC'
[Proxy Settings]
ProxyType=1
httpProxy=http://bob:kde-s3cret@kde-proxy.corp.example:8080
KIOSLAVERC

# Only what a test needs from the caller's environment, so that the caller's own proxy and
# desktop settings do not change the answer.
out=$(env -i PATH="$PATH" TERM=dumb ${CORVANE_ROOT_CACHE:+CORVANE_ROOT_CACHE="$CORVANE_ROOT_CACHE"} \
  https_proxy=http://alice:s3cret@proxy.corp.example:3128 no_proxy=intranet \
  XDG_CURRENT_DESKTOP=KDE XDG_CONFIG_HOME="$tmp/config" XDG_CONFIG_DIRS="$tmp/xdg" \
  ./dev run https://example.org/ https://intranet/ 2>&1)
status=$?

failures=()
expect() {  # description, fixed text the output must hold
  grep -qF -- "$2" <<<"$out" || failures+=("$1: no \"$2\"")
}
[ $status -eq 0 ] || failures+=("./dev run exited with $status")
expect "the proxy variable" "http://alice:***@proxy.corp.example:3128"
expect "the no_proxy variable" "bypass intranet"
expect "the kioslaverc proxy" "http://bob:***@kde-proxy.corp.example:8080"
expect "the route by https_proxy" "https://example.org/ -> "
grep -F "https://example.org/ -> " <<<"$out" | grep -qF "proxy.corp.example" ||
  failures+=("https://example.org/ is not routed through proxy.corp.example")
grep -F "https://intranet/ -> " <<<"$out" | grep -qF "proxy.corp.example" &&
  failures+=("https://intranet/ is routed through a proxy despite no_proxy")
grep -qF "s3cret" <<<"$out" && failures+=("a password shows")

if [ ${#failures[@]} -eq 0 ]; then
  echo "PASS ./dev run shows this machine's proxy variables and kioslaverc, passwords masked"
  exit 0
fi
echo "FAIL ./dev run does not show this machine:"
printf '  %s\n' "${failures[@]}"
printf '%s\n' "--- output of ./dev run:" "$out"
exit 1
