#!/usr/bin/env bash
# Every test: native (CTest), page (Vitest), end-to-end in headless Chromium,
# and the window under Xvfb. Prints one closing line with the counts.
set -uo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
failed=0
passed=0
bash "$root/scripts/llama-server.sh" --wait >/dev/null

step() {
  local name=$1; shift
  echo "== $name"
  if "$@"; then passed=$((passed + 1)); else echo "== $name FAILED"; failed=$((failed + 1)); fi
}

step native ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
step page bash -c "cd '$root/web' && npm test --silent"
step e2e-preview bash -c "cd '$root/web' && npm run --silent e2e"
step e2e-backend bash -c "cd '$root/web' && TOVRIN_DESKTOP='$root/$build/tovrin-desktop' npm run --silent e2e:backend"
step window bash "$root/tests/window/smoke.sh" "$build"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
