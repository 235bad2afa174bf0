#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
# Usage: scripts/deps.sh build|app|test|fuzz ...
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config libssl-dev zlib1g-dev libidn2-dev libicu-dev
            libboost1.81-dev libcurl4-openssl-dev libyaml-dev esbuild
            libbrotli-dev libzstd-dev)
app_pkgs=(libgtk-3-dev libwebkit2gtk-4.1-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev nodejs npm chromium
           xvfb xauth xdotool x11-utils clang-format curl golang-go python3 python3-requests
           xclip python3-dotenv zstd)
fuzz_pkgs=(clang libclang-rt-14-dev)

want=()
for group in "$@"; do
  case "$group" in
    build) want+=("${build_pkgs[@]}") ;;
    app) want+=("${app_pkgs[@]}") ;;
    test) want+=("${test_pkgs[@]}") ;;
    fuzz) want+=("${fuzz_pkgs[@]}") ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  # A package counts as present only when dpkg says it is installed.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # node and npm may come from elsewhere on the machine; accept working commands.
    if { [ "$p" = nodejs ] && command -v node >/dev/null; } || { [ "$p" = npm ] && command -v npm >/dev/null; }; then
      continue
    fi
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
