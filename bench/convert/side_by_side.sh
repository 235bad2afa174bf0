#!/usr/bin/env bash
# cURL parse of commands of 1, 5 and 10 MB (JSON, form, text and multipart bodies): our
# parser and its tokenizer floor (bench_convert), then npm curlconverter on the very same
# command files, one after the other in one run.
# Usage: bench/convert/side_by_side.sh <build dir>   (the build needs -DTARMEL_BENCH=ON)
set -euo pipefail
build="${1:-build/test}"
here="$(cd "$(dirname "$0")" && pwd)"
dump="$(mktemp -d)"
trap 'rm -rf "$dump"' EXIT
TARMEL_BENCH_DUMP="$dump" "$build/bench/bench_convert" \
  --benchmark_filter='BM_(TokenizeCommand|ParseCurlBody)' --benchmark_min_time="${MIN_TIME:-0.5}"
RUNS="${RUNS:-5}" node "$here/curlconverter_peer.mjs" "$dump"
