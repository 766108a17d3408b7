#!/usr/bin/env bash
# A reply streaming slowly from the test engine in the real window: a click
# on the message box's Stop ends it part way, and so does Escape pressed with
# the focus away from the message box; each is saved as stopped.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# The application beside the test engine, which it starts as its llama-server.
bin="$run/bin"
mkdir -p "$bin"
for f in tovrin-desktop tovrin-app.so tovrin-pdf-reader.so tovrin-window.so; do
  ln "$build/$f" "$bin/$f" 2>/dev/null || cp "$build/$f" "$bin/$f"
done
cp "$build/tests/servers/fake-llama-server" "$bin/llama-server"
app="$bin/tovrin-desktop"

pieces=300
prepared_home=$(new_home)
data="$prepared_home/Library/Application Support/Tovrin"
mkdir -p "$prepared_home/Tovrin/Household" "$data/models"
echo '{"done":true,"skipped":true,"focus":[]}' >"$prepared_home/Tovrin/Household/profile.json"
echo 'GGUF test model' >"$data/models/tiny-chat-Q4_K_M.gguf"
jq -n --argjson n "$pieces" '[{chunks: [range($n) | "piece\(.) "], chunk_delay_ms: 100}]' >"$run/script.json"
record="$run/record.jsonl"
start_app TOVRIN_FAKE_SCRIPT="$run/script.json" TOVRIN_FAKE_RECORD="$record" TOVRIN_FAKE_LOAD_MS=100
wait_loaded "tovrin://localhost/index.html"
shot "" still
window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
[ -n "$window" ] || fail "no window to type in"

completions() { local n; n=$(grep -c '"path":"/v1/chat/completions"' "$record" 2>/dev/null); echo "${n:-0}"; }
# How many replies are saved and how many pieces the last one kept.
last_reply() {
  cat "$data"/chats/*.json 2>/dev/null | jq -r '.messages | map(select(.role == "assistant")) | "\(length) \(last.content | split(" ") | length)"' 2>/dev/null || true
}
# Types a message into the box, sends it and waits until its reply streams
# (the engine has had its request and the first pieces are drawn).
ask() {  # n: how many replies this chat has had before
  xdotool mousemove --window "$window" 600 580 click 1
  xdotool type --delay 20 "Tell me a long story"
  xdotool key Return
  for _ in $(seq 200); do [ "$(completions)" -gt "$1" ] && break; sleep 0.1; done
  [ "$(completions)" -gt "$1" ] || { import -window root "$out/reply-unsent.png"; fail "the message did not reach the engine"; }
  sleep 1   # the first pieces drawn; the whole reply takes thirty seconds
}
# Waits until the reply n (from 1) is saved, and finds it stopped part way.
stopped() {  # n how
  local got=""
  for _ in $(seq 150); do
    got=$(last_reply)
    [ "${got%% *}" = "$1" ] && break
    sleep 0.1
  done
  [ "${got%% *}" = "$1" ] && [ "${got##* }" -lt "$pieces" ] || fail "$2 did not stop the reply: $got"
}

# 1. A click on Stop, at the message box's right end.
ask 0
xdotool mousemove --window "$window" 1000 590 click 1
stopped 1 "a click on Stop"
shot reply-stopped-by-click

# 2. Escape with the focus on the chat's title, away from the message box.
ask 1
xdotool mousemove --window "$window" 350 115 click 1
xdotool key Escape
stopped 2 "Escape away from the message box"
shot reply-stopped-by-escape
stop_app
