#!/usr/bin/env bash
# A second `make run` with nothing changed starts at once: run after a build,
# the set-up installs, fetches and starts nothing, the page is not built
# again, and the native build compiles and links nothing (the AI engine's
# links included).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/../.."
fail() { echo "second run: $*" >&2; echo "0 passed, 1 failed"; exit 1; }

said=$(bash scripts/setup.sh 2>&1) || fail "the set-up failed: $said"
[ -z "$said" ] || fail "the set-up had work to do: $said"
make -s -q -o setup web/dist/index.html || fail "the page would be built again"
cmake -S . -B "$build" -G Ninja >/dev/null
did=$(ninja -C "$build" -j 2 | grep -E 'Building|Linking|llama-server' || true)
[ -z "$did" ] || fail "the native build did: $did"
echo "1 passed, 0 failed"
