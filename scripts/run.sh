#!/usr/bin/env bash
# Builds Tarmel (installing what is missing) and runs it. Arguments are passed to tarmel,
# for example: scripts/run.sh --headless
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" build app
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARMEL_TESTS=OFF >/dev/null
cmake --build "$root/build/release"
exe="$root/build/release/src/main/tarmel"
if [ ! -x "$exe" ]; then
  echo "Tarmel's libraries are built, but the tarmel program itself does not exist yet."
  exit 0
fi
exec "$exe" "$@"
