#!/usr/bin/env bash
# Starts the application: the window where there is a display; otherwise the
# loopback host with a fresh key, whose address (with its #key=) opens the
# page in a browser on this machine. It does not wait for the AI engine's
# first build, which the set-up started in the background: the application
# shows its progress and turns the AI on once it is built.
set -euo pipefail
build=${1:-build}
exe="$build/tovrin-desktop"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${TOVRIN_SHELL:-}" != "http" ]; then
  exec "$exe"
fi
key=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
control=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
echo "No display here: open the address below in a browser on this machine."
echo "Native alerts are answered with the control key: $control"
TOVRIN_SHELL=http TOVRIN_SHELL_KEY=$key TOVRIN_CONTROL_KEY=$control exec "$exe"
