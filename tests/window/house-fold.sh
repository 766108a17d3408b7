#!/usr/bin/env bash
# The House page in the real window at its first size: the first screen,
# before any scrolling, shows the house. The 3D view's top is inside the
# window and nearly all of its height is on that screen.
set -euo pipefail
source "$(dirname "$0")/common.sh"

prepare_maple_street
start_app
wait_loaded "tovrin://localhost/index.html"
ctl state | grep -q '"width":1100,"height":720' || fail "the first window is not 1100 by 720: $(ctl state)"
shot "" still

ctl menu '{"id":"page-household"}' >/dev/null
box=null
for _ in $(seq 100); do
  box=$(ctl box '{"selector":".house-canvas"}')
  [ "$box" != null ] && break
  sleep 0.2
done
shot house-first-screen
[ "$box" != null ] || fail "the House page shows no 3D view"
box=$(ctl box '{"selector":".house-canvas"}')
# The part of the view between its top and the window's bottom edge.
jq -e '.top >= 0 and .top < .viewport.height and .height >= 240
       and ([.top + .height, .viewport.height] | min) - .top >= 0.9 * .height' <<<"$box" >/dev/null ||
  fail "the 3D view is not on the House page's first screen: $box"
stop_app
