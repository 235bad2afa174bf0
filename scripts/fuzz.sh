#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET ...]
#   SECONDS  time per target (default 60)
#   TARGET   fuzz_<name> or <name> (fuzz_sse or sse); default: every target
# Each target starts from its corpus (build/fuzz/corpus/<target>, kept between runs) and its
# seeds (fuzz/seeds/<name>/), with its dictionary (fuzz/<target>.dict) when there is one. A
# crash, a sanitizer report or a failed property stops that target with the input saved under
# build/fuzz/artifacts/<target>/ (the path is printed); the script runs the other targets and
# then fails. FUZZ_JOBS=N runs N targets at once (default 1); FUZZ_BUILD_ONLY=1 only builds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-60}"
[ $# -gt 0 ] && shift
case "$secs" in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a number, not '$secs'" >&2; exit 2 ;; esac
build="$root/build/fuzz"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARMEL_FUZZ=ON -DTARMEL_TESTS=OFF -DTARMEL_APP=OFF "${launcher[@]}" >/dev/null

targets=()
for t in "$@"; do
  t="fuzz_${t#fuzz_}"
  if [ ! -f "$root/fuzz/$t.cpp" ]; then
    echo "fuzz.sh: no target $t (fuzz/$t.cpp)" >&2
    exit 2
  fi
  targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$build" --target "${targets[@]}"
[ -n "${FUZZ_BUILD_ONLY:-}" ] && exit 0

# Runs one target; its output goes to build/fuzz/logs/<target>.log.
run_one() {
  local t="$1" name="${1#fuzz_}"
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t" log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$build/logs"
  local args=(-max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512
              -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -f "$root/fuzz/$t.dict" ] && args+=(-dict="$root/fuzz/$t.dict")
  args+=("$corpus")
  [ -d "$root/fuzz/seeds/$name" ] && args+=("$root/fuzz/seeds/$name")
  if "$build/fuzz/$t" "${args[@]}" >"$log" 2>&1; then
    echo "fuzz: $t passed ${secs}s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" |
      grep -o '[0-9]*$' || echo '?') runs)"
  else
    echo "fuzz: $t FAILED; log: $log"
    tail -n 60 "$log"
    echo "fuzz: $t FAILED; the input is saved in $artifacts/:"
    ls -1 "$artifacts" | sed "s|^|  $artifacts/|"
    return 1
  fi
}

jobs="${FUZZ_JOBS:-1}"
failed=0
pids=()
for t in "${targets[@]}"; do
  echo "fuzzing $t for ${secs}s"
  if [ "$jobs" -le 1 ]; then
    run_one "$t" || failed=1
  else
    run_one "$t" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target failed (see above); rerun one input with build/fuzz/fuzz/<target> <file>" >&2
  exit 1
fi
