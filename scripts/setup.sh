#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine: only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # The build, the AI engine's source and the libraries the programs link.
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev libbrotli-dev
  libssl-dev libsodium-dev libwebkit2gtk-4.1-dev libicu-dev libplist-dev
  libarchive-dev libfmt-dev libpoppler-private-dev libsecret-1-dev
  libgtest-dev libgmock-dev
  # The page's build and its end-to-end runs.
  nodejs npm chromium
  # Programs the application runs: pictures, and the home network's scan (ping).
  imagemagick iputils-ping
  # What the tests run or read: the window and its session, the keychain,
  # documents, pictures and films, update feeds, a locale, the tiny model
  # (numpy and yaml for the engine's gguf-py), the network scan's registry,
  # namespaces and the scan it is compared with.
  locales xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools xdotool curl jq
  groff ghostscript qpdf img2pdf libimage-exiftool-perl libheif-examples ffmpeg pngcheck
  minisign libplist-utils python3-numpy python3-yaml ieee-data iproute2 nmap
  # What the benchmarks compare with.
  poppler-utils ripgrep sqlite3 python3-recurring-ical-events
)

missing=()
for p in "${packages[@]}"; do
  # A machine that already has Node.js from elsewhere needs no Debian nodejs/npm.
  case "$p" in nodejs | npm) command -v "${p/nodejs/node}" >/dev/null && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages, from the lock file.
if [ -f web/package-lock.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi

# The real MCP servers the native tests speak to, from their lock file.
if [ -f tests/mcp-peers/package-lock.json ]; then
  if [ ! -d tests/mcp-peers/node_modules ] || [ tests/mcp-peers/package-lock.json -nt tests/mcp-peers/node_modules/.package-lock.json ]; then
    (cd tests/mcp-peers && npm ci --no-audit --no-fund)
  fi
fi

# The AI engine: its source now, and the program, when none is on PATH, built
# once beside the rest (`scripts/llama-server.sh --wait` is where it is needed).
bash scripts/llama-server.sh --background >/dev/null
