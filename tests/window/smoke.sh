#!/usr/bin/env bash
# The real window under Xvfb: the page loads under our scheme, a screenshot
# is taken, navigation away is refused, and the production policy lets the
# page's own scripts run but no inline script.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out="$build/window-test"
mkdir -p "$out"

if [ -z "${TOVRIN_IN_XVFB:-}" ]; then
  exec env TOVRIN_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$build"
fi

export NO_AT_BRIDGE=1

fail() { echo "window test: $*" >&2; exit 1; }

start_app() {  # extra env assignments as arguments
  home=$(mktemp -d)
  key=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  env HOME="$home" TOVRIN_CONTROL_KEY="$key" TOVRIN_CONTROL_PORT=0 "$@" "$build/tovrin-desktop" >"$home/out.log" 2>"$home/err.log" &
  pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^Tovrin control is at http:\/\/127.0.0.1:\([0-9]*\)$/\1/p' "$home/out.log")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  cat "$home/err.log" >&2
  fail "the window did not start"
}

ctl() {  # action [json]
  curl -sf -H "Authorization: Bearer $key" -d "${2:-{\}}" "http://127.0.0.1:$port/__shell/control/$1"
}

wait_loaded() {
  for _ in $(seq 150); do
    state=$(ctl state)
    if echo "$state" | grep -q '"loading":false' && echo "$state" | grep -q "\"uri\":\"$1\""; then return 0; fi
    sleep 0.2
  done
  fail "page $1 did not load: $state"
}

stop_app() {
  ctl quit >/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

# 1. The real page, its first screen, the window's size, navigation refused.
start_app
wait_loaded "tovrin://localhost/index.html"
sleep 2
import -window root "$out/first-screen.png"
echo "$state" | grep -q '"width":1100' || fail "the first window is not 1100 wide: $state"
# Each page, reached through the menu as the household would.
for page in page-household page-workshop settings help page-chat; do
  ctl menu "{\"id\":\"$page\"}" >/dev/null
  sleep 1
  import -window root "$out/$page.png"
done
ctl navigate '{"url":"http://127.0.0.1:9/"}' >/dev/null
ctl navigate '{"url":"file:///etc/passwd"}' >/dev/null
ctl navigate '{"url":"about:config"}' >/dev/null
sleep 1
ctl state | grep -q '"uri":"tovrin://localhost/index.html"' || fail "navigation away was not refused: $(ctl state)"
ctl close >/dev/null
ctl state | grep -q '"visible":false' || fail "closing did not hide the window"
ctl reopen >/dev/null
ctl state | grep -q '"visible":true' || fail "reopen did not show the window"
# A second launch while the first runs brings the first window back.
ctl close >/dev/null
HOME="$home" timeout 20 "$build/tovrin-desktop" >/dev/null 2>&1 || fail "the second launch did not hand over to the first"
sleep 0.5
ctl state | grep -q '"visible":true' || fail "a second launch did not show the hidden window"
stop_app

# 2. The policy: the page's own scripts run, an inline one does not.
start_app TOVRIN_TEST_PAGE_DIR="$here/probe-page"
wait_loaded "tovrin://localhost/index.html"
sleep 1
title=$(ctl state | sed -n 's/.*"title":"\([^"]*\)".*/\1/p')
stop_app
[ "$title" = "start boot main bridge" ] || fail "scripts under the policy gave the title '$title'"

echo "window test: screenshot in $out/first-screen.png"
echo "1 passed, 0 failed"
