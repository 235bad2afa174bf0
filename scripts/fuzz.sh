#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-60}"
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARMEL_FUZZ=ON -DTARMEL_TESTS=OFF -DTARMEL_APP=OFF >/dev/null
cmake --build "$build" --target fuzz_targets
for t in "$build"/fuzz/fuzz_*; do
  [ -x "$t" ] || continue
  name="$(basename "$t")"
  corpus="$build/corpus/$name"; mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/${name#fuzz_}"
  echo "fuzzing $name for ${secs}s"
  args=("$corpus"); [ -d "$seeds" ] && args+=("$seeds")
  for dict in "$root/fuzz/$name.dict" "$root/fuzz/${name#fuzz_}.dict"; do
    [ -f "$dict" ] && args=("-dict=$dict" "${args[@]}")
  done
  "$t" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 "${args[@]}" 2>&1 | tail -n 3
done
