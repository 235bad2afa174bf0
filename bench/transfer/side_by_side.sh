#!/usr/bin/env bash
# Collection export and import at 500, 5,000 and 50,000 requests: Tarmel's converters
# (bench_transfer) and npm postman-collection loading and serialising the very same Postman
# export, one after the other in one run.
# Usage: bench/transfer/side_by_side.sh <build dir>   (the build needs -DTARMEL_BENCH=ON)
set -euo pipefail
build="${1:-build/bench}"
here="$(cd "$(dirname "$0")" && pwd)"
dump="$(mktemp -d)"
trap 'rm -rf "$dump"' EXIT
TARMEL_BENCH_DUMP="$dump" "$build/bench/bench_transfer" --benchmark_min_time="${MIN_TIME:-0.2}"
RUNS="${RUNS:-3}" node "$here/sdk_bench.js" "$dump"
