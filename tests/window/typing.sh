#!/usr/bin/env bash
# Keys typed just before a click, in the real window, land where they were
# typed: in New Routine, the prompt is typed and the name's field clicked
# while the page's process is held, so the keys wait in WebKit while the
# click could go past them; the routine saved keeps each text in its field.
set -euo pipefail
source "$(dirname "$0")/common.sh"

prepared_home=$(new_home)
mkdir -p "$prepared_home/Tovrin/Household"
echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
start_app
wait_loaded "tovrin://localhost/index.html"
shot "" still
window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
[ -n "$window" ] || fail "no window to click in"
page=$(page_process)
[ -n "$page" ] || fail "the window has no page process"

xdotool mousemove --window "$window" 84 285 click 1   # the sidebar's Routines row
shot typing-routines
xdotool mousemove --window "$window" 330 330 click 1  # + New Routine
shot typing-editor
xdotool mousemove --window "$window" 600 570 click 1  # the prompt's box
sleep 0.5
kill -STOP "$page"
trap 'kill -CONT "$page" 2>/dev/null; rm -rf "$run"' EXIT
xdotool type --delay 20 "Write the plan"
xdotool mousemove --window "$window" 850 400 click 1  # the name's field, right of its text
sleep 0.5
kill -CONT "$page"
shot typing-typed
xdotool type --delay 20 " note"
xdotool key Return
file="$home/Tovrin/Routines/routines.json"
for _ in $(seq 100); do grep -q '"New routine' "$file" 2>/dev/null && break; sleep 0.1; done
got=$(jq -c '[.routines[] | select(.name | startswith("New routine")) | [.name, .prompt]]' "$file" 2>/dev/null || true)
[ "$got" = '[["New routine note","Write the plan"]]' ] || fail "the keys typed before the click landed elsewhere: $got"
stop_app
