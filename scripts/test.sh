#!/usr/bin/env bash
# Every test: native (CTest), page (Vitest), end-to-end in headless Chromium,
# the window under Xvfb, and the tests against the real engine. Prints each
# step's time and the load beside it, and one closing line with the counts.
set -uo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
failed=0
passed=0
# The set-up has just run: a test whose set-up part is missing fails, naming
# the step that installs it. Only what this machine cannot do may skip.
export TOVRIN_REQUIRE_PEERS=1
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT

# The machine's load average over 1, 5 and 15 minutes, beside each time.
load() { cut -d' ' -f1-3 /proc/loadavg; }

# Runs one step; its last line says how it went and how long it took.
step() {
  local name=$1; shift
  local started=$SECONDS
  echo "== $name (load $(load))"
  if "$@"; then
    passed=$((passed + 1)); echo "== $name passed in $((SECONDS - started)) s (load $(load))"
  else
    failed=$((failed + 1)); echo "== $name FAILED in $((SECONDS - started)) s (load $(load))"
  fi
}

# CTest, its output kept to name the tests it skipped.
native_tests() {
  ctest "$@" | tee -a "$ctest_log"
  return "${PIPESTATUS[0]}"
}

# The real engine may still be building in the background: its tests come last.
real_engine='^RealEngine\.'
step native native_tests --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 -E "$real_engine"
step page bash -c "cd '$root/web' && npm test --silent"
step e2e-preview bash -c "cd '$root/web' && npm run --silent e2e"
step e2e-backend bash -c "cd '$root/web' && TOVRIN_DESKTOP='$root/$build/tovrin-desktop' npm run --silent e2e:backend"
step second-run bash "$root/tests/scripts/second-run.sh" "$build"
step window bash "$root/tests/window/smoke.sh" "$build"
step window-reply bash "$root/tests/window/reply.sh" "$build"
step window-export bash "$root/tests/window/export.sh" "$build"
step window-typing bash "$root/tests/window/typing.sh" "$build"
step window-house-fold bash "$root/tests/window/house-fold.sh" "$build"
real_engine_tests() {
  bash "$root/scripts/llama-server.sh" --wait >/dev/null &&
    native_tests --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 -R "$real_engine"
}
step real-engine real_engine_tests

skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$ctest_log" | sort -u)
echo "$passed passed, $failed failed in $SECONDS s; $(grep -c . <<<"$skipped") skipped${skipped:+: $(paste -sd, - <<<"$skipped" | sed 's/,/, /g')}"
[ "$failed" -eq 0 ]
