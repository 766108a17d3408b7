#!/usr/bin/env bash
# The House page's Export sheet in the real window: it opens without ending
# the page's process, and Clip is off where this computer's GStreamer has no
# H.264 encoder (a press on it leaves Picture chosen, so Export saves a
# picture). Then the page's process is ended from outside: the window loads
# the page again in a new one.
set -euo pipefail
source "$(dirname "$0")/common.sh"

prepare_maple_street
start_app
wait_loaded "tovrin://localhost/index.html"
shot "" still
window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
[ -n "$window" ] || fail "no window to click in"
first=$(page_process)
[ -n "$first" ] || fail "the window has no page process"

ctl menu '{"id":"page-household"}' >/dev/null
shot house-page
click_on "$window" '.house-stage-bar button[title^="Save a picture"]'   # the stage's Export…
shot export-sheet
sleep 2
[ "$(page_process)" = "$first" ] || fail "opening the Export sheet ended the page's process: $(cat "$home/err.log")"

gst=$(pkg-config --variable=pluginsdir gstreamer-1.0 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/gstreamer-1.0)
if ! ls "$gst" 2>/dev/null | grep -Eq 'x264|openh264|libav|va\.so|nvcodec'; then
  xdotool mousemove --window "$window" 410 181 click 1   # Clip
  xdotool mousemove --window "$window" 745 595 click 1   # Export
  for _ in $(seq 300); do ls "$home/Tovrin/Exports" 2>/dev/null | grep -q . && break; sleep 0.2; done
  saved=$(ls "$home/Tovrin/Exports" 2>/dev/null || true)
  case "$saved" in
    *-picture-*.png) ;;
    *) fail "with no H.264 encoder Clip was not off: the export saved '$saved'" ;;
  esac
  [ "$(page_process)" = "$first" ] || fail "the export ended the page's process"
fi

# The page's process ended from outside: the window loads the page again.
kill -9 "$first"
for _ in $(seq 100); do
  again=$(page_process)
  [ -n "$again" ] && [ "$again" != "$first" ] && break
  sleep 0.1
done
[ -n "$again" ] && [ "$again" != "$first" ] || fail "no new page process after the first ended"
grep -q "the page's process ended; loading the page again" "$home/err.log" || fail "the window did not say it loads the page again"
wait_loaded "tovrin://localhost/index.html"
shot page-again still
stop_app
