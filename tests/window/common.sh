# What the window tests share: the run under Xvfb with a D-Bus session of its
# own, a HOME for each start, the window started with a control key, the
# control channel, and screenshots taken once the window holds still.
# Sourced by each test script with the build folder as its first argument.
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out="$build/window-test"
mkdir -p "$out"

if [ -z "${TOVRIN_IN_XVFB:-}" ]; then
  exec env TOVRIN_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$build"
fi

export NO_AT_BRIDGE=1

# The HOMEs live in one folder for this run under the user's cache folder (not
# /tmp, which the household rules refuse), removed when the test ends.
cache=${XDG_CACHE_HOME:-$HOME/.cache}
mkdir -p "$cache/tovrin-tests"
run=$(mktemp -d "$cache/tovrin-tests/window-XXXXXX")
trap 'rm -rf "$run"' EXIT
new_home() { mktemp -d "$run/home-XXXXXX"; }

# A home past setup whose house is the Maple Street plan of the page's own
# cases, for start_app to open.
prepare_maple_street() {
  prepared_home=$(new_home)
  mkdir -p "$prepared_home/Tovrin/Household"
  echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
  (cd "$here/../../web/e2e" && node --input-type=module -e '
    import { MAPLE_STREET } from "./house-editor.mjs";
    process.stdout.write(JSON.stringify(MAPLE_STREET));
  ') >"$prepared_home/Tovrin/Household/house.json"
}

fail() { echo "window test: $*" >&2; exit 1; }

start_app() {  # extra env assignments as arguments; a HOME made beforehand in $prepared_home
  home=${prepared_home:-$(new_home)}
  prepared_home=""
  # The beta question answered No Thanks, so the window opens past it
  # (unless beta_unanswered is set).
  data="$home/Library/Application Support/Tovrin"
  mkdir -p "$data"
  [ -n "${beta_unanswered:-}" ] || [ -e "$data/beta-first-run.json" ] || printf '{\n  "accepted": "2026-01-01",\n  "app_version": "0.1.0",\n  "delivery": "manual",\n  "terms": 4,\n  "choice": "off",\n  "send_since": null\n}\n' >"$data/beta-first-run.json"
  key=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  env HOME="$home" TOVRIN_CONTROL_KEY="$key" TOVRIN_CONTROL_PORT=0 "$@" "${app:-$build/tovrin-desktop}" >"$home/out.log" 2>"$home/err.log" &
  pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^Tovrin control is at http:\/\/127.0.0.1:\([0-9]*\)$/\1/p' "$home/out.log")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  cat "$home/err.log" >&2
  fail "the window did not start"
}

# The application's own page process, found among its children.
page_process() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(sed 's/.*) //' "$p/stat" 2>/dev/null | cut -d' ' -f2)" = "$pid" ] || continue
    [ "$(cat "$p/comm" 2>/dev/null)" = WebKitWebProces ] && echo "${p#/proc/}" && return 0
  done
  return 0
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

# Clicks the middle of the first element a CSS selector matches, in the
# window's own coordinates: the page sits below the menu bar, at the foot of
# the window.
click_on() {  # window selector
  local box x y
  box=$(ctl box "$(jq -nc --arg s "$2" '{selector: $s}')")
  [ "$box" != null ] || fail "the page has no $2"
  read -r x y < <(jq -r --argjson h "$(ctl state | jq .height)" \
    '"\(.left + .width / 2 | floor) \(.top + .height / 2 + $h - .viewport.height | floor)"' <<<"$box")
  xdotool mousemove --window "$1" "$x" "$y" click 1
}

# Two pictures alike but for a few pixels: a caret blinking in a field is not a change.
alike() { [ "$(compare -metric AE -fuzz 5% "$1" "$2" null: 2>&1)" -lt 200 ] 2>/dev/null; }

# Takes $out/$1.png (scratch when not named) once the window has drawn what the
# last action changed: the picture differs from the last one taken and holds
# still over two shots. Told `still` (a window just started, whose splash holds
# for a second before it fades), it only has to hold still for a second and a
# half. A busy machine draws late; a picture that never holds still is taken
# after about fifteen seconds.
shot() {  # [name] [still]
  local file="$out/${1:-scratch}.png" now="$out/.now.png" last="$out/.last.png" shown="$out/.shown.png" same=0 needed=1
  [ "${2:-}" = still ] && rm -f "$shown" && needed=6
  rm -f "$last"
  for _ in $(seq 60); do
    import -window root "$now"
    if [ -e "$last" ] && alike "$now" "$last" && ! { [ -e "$shown" ] && alike "$now" "$shown"; }; then same=$((same + 1)); else same=0; fi
    mv "$now" "$last"
    [ "$same" -ge "$needed" ] && break
    sleep 0.25
  done
  cp "$last" "$file"
  mv "$last" "$shown"
}

stop_app() {
  ctl quit >/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
