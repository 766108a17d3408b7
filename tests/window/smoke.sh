#!/usr/bin/env bash
# The real window under Xvfb: the page loads under our scheme, a screenshot
# is taken, navigation away is refused, the production policy lets the
# page's own scripts run but no inline script, and the menu bar's items,
# accelerators and page commands reach a page listener.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# 1. The real page, its first screen, the window's size, navigation refused.
start_app
wait_loaded "tovrin://localhost/index.html"
shot first-screen still
echo "$state" | grep -q '"width":1100' || fail "the first window is not 1100 wide: $state"
# Each page, reached through the menu as the household would.
for page in page-household page-workshop settings help page-chat; do
  ctl menu "{\"id\":\"$page\"}" >/dev/null
  # Setup covers a fresh household's window, so a page may draw no change.
  shot "$page" still
done
refused=$(ctl state | jq .refused)
ctl navigate '{"url":"http://127.0.0.1:9/"}' >/dev/null
ctl navigate '{"url":"file:///etc/passwd"}' >/dev/null
ctl navigate '{"url":"about:config"}' >/dev/null
# Each navigation is decided in turn: once all three are refused, none went ahead.
for _ in $(seq 100); do [ "$(ctl state | jq .refused)" -ge $((refused + 3)) ] && break; sleep 0.1; done
[ "$(ctl state | jq .refused)" -eq $((refused + 3)) ] || fail "not every navigation away was refused: $(ctl state)"
ctl state | grep -q '"uri":"tovrin://localhost/index.html"' || fail "navigation away was not refused: $(ctl state)"
ctl close >/dev/null
ctl state | grep -q '"visible":false' || fail "closing did not hide the window"
ctl reopen >/dev/null
ctl state | grep -q '"visible":true' || fail "reopen did not show the window"
# A second launch while the first runs brings the first window back.
ctl close >/dev/null
HOME="$home" timeout 20 "$build/tovrin-desktop" >/dev/null 2>&1 || fail "the second launch did not hand over to the first"
for _ in $(seq 50); do ctl state | grep -q '"visible":true' && break; sleep 0.1; done
ctl state | grep -q '"visible":true' || fail "a second launch did not show the hidden window"
stop_app

# 2. The policy: the page's own scripts run, an inline one does not.
start_app TOVRIN_TEST_PAGE_DIR="$here/probe-page"
wait_loaded "tovrin://localhost/index.html"
# An inline script that ran would put its word before "main": the title never matches.
for _ in $(seq 50); do
  title=$(ctl state | sed -n 's/.*"title":"\([^"]*\)".*/\1/p')
  [ "$title" = "start boot main bridge" ] && break
  sleep 0.1
done
stop_app
[ "$title" = "start boot main bridge" ] || fail "scripts under the policy gave the title '$title'"

# 3. The menu bar: choices, accelerators and the page's commands on the real
# GTK items, heard by a page listener.
start_app TOVRIN_TEST_PAGE_DIR="$here/menu-page"
page_uri="tovrin://localhost/index.html"
wait_loaded "$page_uri"
page_log() { ctl state | jq -r '.title' | jq -c "$1" 2>/dev/null; }
wait_log() {  # jq filter, expected compact JSON
  for _ in $(seq 50); do [ "$(page_log "$1")" = "$2" ] && return 0; sleep 0.1; done
  fail "page log $1 is $(page_log "$1"), not $2"
}
item() { ctl menus | jq -c --arg id "$1" '[.[].items[] | select(.id == $id)][0] | {"label": .label, enabled, checked}'; }
invoke() {  # name json; the page calls the command through the bridge
  n=$(page_log '.results | length')
  ctl navigate "$(jq -nc --arg u "$page_uri#invoke=$1&args=$2&n=$n" '{url: $u}')" >/dev/null
  wait_log '.results | length' "$((n + 1))"
}
[ "$(ctl menus | jq -c '[.[].title]')" = '["Tovrin","File","Edit","View","Window","Help"]' ] || fail "menus: $(ctl menus)"
[ "$(ctl menus | jq -c '[.[0].items[] | .label // "-"]')" = '["About Tovrin","Check for Updates…","-","Settings…","-","Quit Tovrin"]' ] ||
  fail "application menu: $(ctl menus | jq -c '.[0]')"
[ "$(ctl menus | jq -c '[.[].items[] | select(.id == "toggle-sidebar" or .id == "undo" or .id == "go-back") | .chord]')" = '["<Primary>z","<Primary>bracketleft","<Primary><Alt>s"]' ] ||
  fail "chords: $(ctl menus | jq -c .) $(ctl menus | jq -c '[.[].items[] | select(.chord) | {id, "label": .label, chord}]')"
[ "$(item undo)" = '{"label":"Undo","enabled":false,"checked":null}' ] || fail "undo at start: $(item undo)"
[ "$(item toggle-sidebar)" = '{"label":"Sidebar","enabled":true,"checked":true}' ] || fail "sidebar at start: $(item toggle-sidebar)"
# Disabled Undo: neither a click nor Ctrl+Z sends anything.
[ "$(ctl menu '{"id":"undo"}')" = false ] || fail "a disabled Undo was chosen"
[ "$(ctl key '{"chord":"<Control>z"}')" = false ] || fail "Ctrl+Z reached a disabled Undo"
invoke set_edit_menu '{"undo":"Undo Typing","redo":null}'
[ "$(item undo)" = '{"label":"Undo Typing","enabled":true,"checked":null}' ] || fail "set_edit_menu: $(item undo)"
[ "$(item redo)" = '{"label":"Redo","enabled":false,"checked":null}' ] || fail "set_edit_menu: $(item redo)"
[ "$(ctl key '{"chord":"<Control>z"}')" = true ] || fail "Ctrl+Z did not reach Undo"
ctl menu '{"id":"undo"}' >/dev/null
wait_log '.menu' '["undo","undo"]'
# Sidebar: a choice flips the mark and is heard; the page's set is not.
ctl menu '{"id":"toggle-sidebar"}' >/dev/null
wait_log '.menu' '["undo","undo","toggle-sidebar"]'
[ "$(item toggle-sidebar | jq .checked)" = false ] || fail "choosing Sidebar did not clear its mark"
invoke set_sidebar_shown '{"shown":true}'
[ "$(item toggle-sidebar | jq .checked)" = true ] || fail "set_sidebar_shown did not set the mark"
# A house plan nested as deep as a load allows saves from the window; one
# level deeper is answered with the reason, and the saved plan stays.
deep_plan() {
  local open close
  open=$(printf '%*s' $(($1 - 1)) '' | tr ' ' '[')
  close=$(printf '%*s' $(($1 - 1)) '' | tr ' ' ']')
  printf '{"version":1,"rooms":[],"deep":%s%s}' "$open" "$close"
}
invoke household_save "{\"house\":$(deep_plan 256)}"
[ "$(page_log '.results[-1]' | jq -r .)" = "$(deep_plan 256)" ] || fail "a plan 256 levels deep was not saved: $(page_log '.results[-1]')"
saved=$(cksum <"$home/Tovrin/Household/house.json")
invoke household_save "{\"house\":$(deep_plan 257)}"
page_log '.results[-1].error' | grep -q '^"the arguments are not JSON: nested deeper than 256 levels' ||
  fail "a plan 257 levels deep was not refused with its reason: $(page_log '.results[-1]')"
[ "$(cksum <"$home/Tovrin/Household/house.json")" = "$saved" ] || fail "a refused plan changed the saved one"
# A failure the page acts on reaches it with its kind, its text as the household reads it.
invoke tovrin_read_text '{"rel":"Notes/none.md"}'
[ "$(page_log '.results[-1].error | [.kind, (.message | endswith("/Tovrin/Notes/none.md: No such file or directory (os error 2)"))]')" = '["missing",true]' ] ||
  fail "a missing file's failure came without its kind: $(page_log '.results[-1]')"
[ "$(ctl key '{"chord":"<Control><Alt>s"}')" = true ] || fail "Ctrl+Alt+S did not reach Sidebar"
ctl menu '{"id":"page-household"}' >/dev/null
wait_log '.menu' '["undo","undo","toggle-sidebar","toggle-sidebar","page-household"]'
[ "$(item toggle-sidebar | jq .checked)" = false ] || fail "Ctrl+Alt+S did not flip the mark"
[ "$(item toggle-inspector | jq .checked)" = false ] || fail "the Household Panel mark changed"
# Select All, Copy, Cut and Paste reach the web view's field.
for chord in '<Control>a' '<Control>c' '<Control>x' '<Control>v'; do
  [ "$(ctl key "{\"chord\":\"$chord\"}")" = true ] || fail "$chord reached no item"
done
wait_log '.edit' '["copy:menu probe text","cut:menu probe text","paste"]'
import -window root "$out/menus.png"
# Close Window hides; Quit ends the application cleanly.
[ "$(ctl key '{"chord":"<Control>w"}')" = true ] || fail "Ctrl+W reached no item"
ctl state | grep -q '"visible":false' || fail "Close Window did not hide the window"
ctl reopen >/dev/null
# The system's items sent no menu event.
[ "$(page_log '.menu')" = '["undo","undo","toggle-sidebar","toggle-sidebar","page-household"]' ] ||
  fail "a system item sent a menu event: $(page_log '.menu')"
ctl key '{"chord":"<Control>q"}' >/dev/null || true
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Quit did not end the application"
wait "$pid" || fail "Quit ended the application with status $?"

# 4. The empty chat's hero in the real window: setup done and no model yet,
# then a model on this computer with the AI off.
for hero in download off; do
  prepared_home=$(new_home)
  mkdir -p "$prepared_home/Tovrin/Household"
  echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
  if [ "$hero" = off ]; then
    mkdir -p "$prepared_home/Library/Application Support/Tovrin/models"
    : >"$prepared_home/Library/Application Support/Tovrin/models/tiny.gguf"
  fi
  start_app
  wait_loaded "tovrin://localhost/index.html"
  shot "chat-hero-$hero" still
  stop_app
done

# 5. Workshop > Routines in the real window, over a household with two
# routines, setup done, then the sidebar's Routines row clicked.
prepared_home=$(new_home)
mkdir -p "$prepared_home/Tovrin/Routines" "$prepared_home/Tovrin/Household"
echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
now_ms=$(($(date +%s) * 1000))
cat >"$prepared_home/Tovrin/Routines/routines.json" <<JSON
{"routines": [
  {"id": "meal-plan", "name": "Monday meal plan", "enabled": true, "cadence": "weekly", "time": "08:00", "weekday": 1,
   "agentId": "home-chef", "prompt": "Plan dinners for this week from my recipes, one line each, then a grocery list grouped by aisle.",
   "lastRun": $((now_ms - 86400000)), "lastStatus": "ok"},
  {"id": "r-evening", "name": "Evening check", "enabled": false, "cadence": "daily", "time": "19:30", "weekday": 1,
   "agentId": null, "prompt": "What is left to do today?", "lastRun": $now_ms, "lastStatus": "waiting: the engine is off"}
]}
JSON
start_app
wait_loaded "tovrin://localhost/index.html"
window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
[ -n "$window" ] || fail "no window to click in"
# Waits until the window's pixel at x y is gold (the page has drawn that button).
gold_at() {
  for _ in $(seq 60); do
    import -window root "$out/routines.png"
    [ "$(convert "$out/routines.png" -format "%[fx:int(255*p{$1,$2}.r)]" info:)" -gt 150 ] && return 0
    sleep 0.5
  done
  fail "the page did not draw the button at $1,$2"
}
gold_at 40 195                                    # the sidebar's "+ New Chat"
shot "" still
xdotool mousemove --window "$window" 84 285 click 1   # the Routines row
shot routines
stop_app

# 6. Household > Filing with a few files in the Inbox and the AI off, chosen
# with a click on its sidebar row (the menu reaches only the pages).
prepared_home=$(new_home)
mkdir -p "$prepared_home/Tovrin/Household" "$prepared_home/Tovrin/Inbox"
echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
printf 'Milk, bread, eggs. Total 9.40\n' >"$prepared_home/Tovrin/Inbox/grocery-receipt.txt"
printf 'Home insurance policy\n' >"$prepared_home/Tovrin/Inbox/home-insurance-policy.txt"
: >"$prepared_home/Tovrin/Inbox/setup.dmg"
start_app
wait_loaded "tovrin://localhost/index.html"
# The window sits at the screen's corner; the Filing row is the fifth section.
# Click until the page shows Filing chosen and its first Inbox row, both drawn
# in the dark theme's raised colour (a busy machine draws slowly; before the
# page, the window is plain white or dark).
raised() {  # file x y: the pixel is neither the background nor white
  local v
  v=$(convert "$1" -crop "1x1+$2+$3" -format '%[fx:int(255*(r+g+b))]' info:-)
  [ "$v" -gt 120 ] && [ "$v" -lt 400 ]
}
for _ in $(seq 90); do
  ctl menu '{"id":"page-household"}' >/dev/null
  xdotool mousemove 60 364 click 1
  sleep 1
  import -window root "$out/filing.png"
  raised "$out/filing.png" 200 364 && raised "$out/filing.png" 600 420 && break
done
shot filing still
stop_app

# 7. The Workshop's Console and Analytics in the real window, over a few
# saved chats, reached by clicking the sidebar and the household menu as the
# household would (the window is 1100 by 720 at the screen's corner).
prepared_home=$(new_home)
data="$prepared_home/Library/Application Support/Tovrin"
mkdir -p "$prepared_home/Tovrin/Household" "$data/models" "$data/chats"
echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
: >"$data/models/tiny.gguf"
for n in 1 2 3; do
  echo "{\"id\":\"chat-$n\",\"title\":\"Chat $n\",\"agent_id\":\"home-chef\",\"updated_ms\":$((1797235200000 - n * 3600000)),
    \"messages\":[{\"role\":\"user\",\"content\":\"soup?\"},{\"role\":\"assistant\",\"content\":\"Soup.\",
    \"stats\":{\"tokens\":$((n * 120)),\"ms\":$((n * 9000)),\"model\":\"tiny.gguf\"}}]}" >"$data/chats/chat-$n.json"
done
start_app
wait_loaded "tovrin://localhost/index.html"
shot "" still
ctl menu '{"id":"page-workshop"}' >/dev/null
shot
xdotool mousemove 55 224 click 1
shot console
xdotool mousemove 60 672 click 1
shot
xdotool mousemove 70 478 click 1
shot analytics
stop_app

# 8. Workshop > Tools in the real window: an entry waiting for approval, an
# approved filesystem server with one tool always allowed, the calendar reader
# over the fixture store, and the three held ready-made servers in their note;
# the page scrolled to its end, then the server list after Test Tools.
prepared_home=$(new_home)
data="$prepared_home/Library/Application Support/Tovrin"
recipes="$prepared_home/Tovrin/Recipes"
mkdir -p "$prepared_home/Tovrin/Household" "$recipes" "$data"
echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
echo 'Leek and potato.' >"$recipes/soup.md"
fs_server="$(cd "$here/../mcp-peers" && pwd)/node_modules/.bin/mcp-server-filesystem"
[ -x "$fs_server" ] || fail "tests/mcp-peers is not installed (scripts/setup.sh)"
jq -n --arg c "$fs_server" --arg r "$recipes" '{mcpServers: {"server-filesystem": {command: $c, args: [$r]}}}' \
  >"$prepared_home/Tovrin/mcp.json"
# The approval, tools on and the standing approval, given through the loopback
# host of the same build over the same HOME.
host_key=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
host_ctl=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
env HOME="$prepared_home" TOVRIN_SHELL=http TOVRIN_HTTP_PORT=0 TOVRIN_SHELL_KEY="$host_key" TOVRIN_CONTROL_KEY="$host_ctl" \
  "$build/tovrin-desktop" >"$prepared_home/host.log" 2>&1 &
host_pid=$!
for _ in $(seq 100); do
  host_port=$(sed -n 's/^Tovrin is ready at http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$prepared_home/host.log")
  [ -n "$host_port" ] && break
  sleep 0.1
done
[ -n "$host_port" ] || fail "the loopback host did not start: $(cat "$prepared_home/host.log")"
host() {  # command [json]
  curl -sf -H "Authorization: Bearer $host_key" -H 'Content-Type: application/json' -d "${2:-{\}}" \
    "http://127.0.0.1:$host_port/__shell/invoke/$1"
}
fingerprint=$(host mcp_waiting | jq -r '.[0].fingerprint')
host mcp_allow "$(jq -nc --arg f "$fingerprint" '{name: "server-filesystem", fingerprint: $f}')" >/dev/null
host save_settings "$(host get_settings | jq -c '{new: (. + {mcp_enabled: true})}')" >/dev/null
curl -sf -H "Authorization: Bearer $host_ctl" -d '{}' "http://127.0.0.1:$host_port/__shell/control/quit" >/dev/null || true
wait "$host_pid" || true
jq -n --arg f "$fingerprint" '[{server: "server-filesystem", tool: "read_text_file", fingerprint: $f, routine: null}]' \
  >"$data/tools-always.json"
# A second entry, new in mcp.json: it waits.
jq '.mcpServers["garden-notes"] = {command: "npx", args: ["-y", "garden-notes-server"], env: {NOTES_TOKEN: "x", NOTES_DIR: "y"}}' \
  "$prepared_home/Tovrin/mcp.json" >"$prepared_home/mcp.next" && mv "$prepared_home/mcp.next" "$prepared_home/Tovrin/mcp.json"
calendars="$run/calendar-data"
mkdir -p "$calendars"
cp -r "$here/../fixtures/calendar/household" "$calendars/tovrin-calendar"
echo fullAccess >"$calendars/tovrin-calendar/access"
echo '[{"id":"family-1","name":"Our family","enabled":true}]' >"$data/calendars.json"
start_app XDG_DATA_HOME="$calendars"
wait_loaded "tovrin://localhost/index.html"
shot "" still
ctl menu '{"id":"page-workshop"}' >/dev/null
shot
xdotool mousemove 60 470 click 1   # the sidebar's Tools row
shot tools
xdotool mousemove 700 114 click 1   # the page's title, for the keys that scroll
for part in calendars ready; do
  xdotool key Next
  shot "tools-$part"
done
# At the page's end the server list, Test Tools and Always allowed are in view.
xdotool key End
shot
xdotool mousemove 516 287 click 1   # Test Tools
# The test starts each server in turn and its rows change as they answer: the
# window shows no mark of its end that this script can read.
sleep 6
import -window root "$out/tools-tested.png"
stop_app

# 9. Updates in the real window: a loopback feed with a newer signed release;
# the menu's Check for Updates downloads it, the sidebar's card follows it to
# "ready", then Settings shows its Updates section.
prepared_home=$(new_home)
mkdir -p "$prepared_home/Tovrin/Household"
echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
# Automatic checks off, so only the menu's item can start this one.
mkdir -p "$prepared_home/Library/Application Support/Tovrin"
echo '{"check_updates":false}' >"$prepared_home/Library/Application Support/Tovrin/settings.json"
feed="$run/feed"
mkdir -p "$feed/stage/Tovrin.app/Contents/MacOS"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n<key>CFBundleIdentifier</key><string>app.tovrin.desktop</string>\n<key>CFBundleShortVersionString</key><string>0.1.9</string>\n</dict></plist>\n' \
  >"$feed/stage/Tovrin.app/Contents/Info.plist"
printf '#!/bin/sh\n' >"$feed/stage/Tovrin.app/Contents/MacOS/tovrin-desktop"
chmod +x "$feed/stage/Tovrin.app/Contents/MacOS/tovrin-desktop"
head -c 1048576 /dev/urandom >"$feed/stage/Tovrin.app/Contents/Resources.bin"
tar -czf "$feed/release.tar.gz" -C "$feed/stage" Tovrin.app
minisign -G -W -p "$feed/key.pub" -s "$feed/key.sec" >/dev/null 2>&1
minisign -S -s "$feed/key.sec" -t timestamp:1 -m "$feed/release.tar.gz" -x "$feed/release.tar.gz.minisig" >/dev/null 2>&1
jq -n --arg sig "$(base64 -w0 "$feed/release.tar.gz.minisig")" --arg disk "$feed/release.tar.gz" '{
  "/beta/latest.json": {body: {version: "0.1.9", notes: "## Better things\n\n- A faster start", pub_date: "2026-12-01T00:00:00Z",
                               url: "https://127.0.0.1/release.tar.gz", signature: $sig}},
  "/release.tar.gz": {disk: $disk, chunk_delay_ms: 150, piece_bytes: 65536}}' >"$feed/routes.json"
coproc HUB { "$build/tests/servers/test-hub" 127.0.0.1 "$feed/routes.json"; }
read -r -t 20 hub_line <&"${HUB[0]}" || fail "the feed did not start"
hub_port=$(echo "$hub_line" | jq -r .port)
hub_ca=$(echo "$hub_line" | jq -r .ca_file)
start_app TOVRIN_TEST_FEED="$hub_port:$hub_ca:$feed/key.pub"
wait_loaded "tovrin://localhost/index.html"
shot update-before still
red_at() {  # file x y: the pixel's red, 0 to 255
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)]" info:
}
[ "$(red_at "$out/update-before.png" 170 505)" -lt 100 ] || fail "an update card showed before the menu's check"
[ "$(ctl menu '{"id":"check-updates"}')" != false ] || fail "Check for Updates was not chosen"
# The card's Restart to Update (gold) once the release is downloaded and checked.
for _ in $(seq 60); do
  import -window root "$out/update-card.png"
  [ "$(red_at "$out/update-card.png" 170 505)" -gt 150 ] && break
  sleep 0.5
done
[ "$(red_at "$out/update-card.png" 170 505)" -gt 150 ] || fail "the update card did not reach Restart to Update after the menu's check"
# Settings, scrolled to its Updates section.
ctl menu '{"id":"settings"}' >/dev/null
shot
xdotool mousemove 700 114 click 1
xdotool key Next
shot updates-settings
stop_app
hub_in=${HUB[1]}
exec {hub_in}>&-

# 10. The beta question in the real window with its disclosure open, then the
# terms' sheet first; then the Network screen with its reports panel and one report
# open. The window is 1100 by 720 at the screen's corner.
prepared_home=$(new_home)
mkdir -p "$prepared_home/Tovrin/Household"
echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
beta_unanswered=1 start_app
wait_loaded "tovrin://localhost/index.html"
shot "" still
xdotool mousemove 327 440 click 1   # Read the full terms
shot beta-terms
xdotool key Escape
shot
xdotool mousemove 393 403 click 1   # See the full list, and where reports go
shot beta-question
stop_app
prepared_home=$(new_home)
mkdir -p "$prepared_home/Tovrin/Household"
echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
mkdir -p "$prepared_home/Library/Application Support/Tovrin"
printf '{\n  "accepted": "2026-12-01",\n  "app_version": "0.1.0",\n  "delivery": "manual",\n  "terms": 4,\n  "choice": "keep",\n  "send_since": null\n}\n' \
  >"$prepared_home/Library/Application Support/Tovrin/beta-first-run.json"
start_app
wait_loaded "tovrin://localhost/index.html"
shot "" still
ctl menu '{"id":"page-workshop"}' >/dev/null
shot
xdotool mousemove 55 505 click 1   # the sidebar's Network row
shot network
xdotool mousemove 700 114 click 1
xdotool key End
shot
xdotool mousemove 1025 357 click 1   # Read, on today's report
shot beta-panel
stop_app

rm -f "$out/.shown.png"
echo "window test: screenshot in $out/first-screen.png"
echo "1 passed, 0 failed"
