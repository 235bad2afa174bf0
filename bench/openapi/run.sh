#!/usr/bin/env bash
# The OpenAPI import next to swagger-parser's dereference, same documents, same machine.
#   bench/openapi/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
node bench/openapi/make_documents.mjs "$dir"
for doc in large.json large.yaml; do
  "$build/bench/bench_openapi" "$dir/$doc" "$runs"
  node bench/openapi/swagger_parser_bench.mjs "$dir/$doc" "$runs"
done
for doc in fanout.json fanout_ops.json alias_bomb.yaml; do
  "$build/bench/bench_openapi" "$dir/$doc" 3
done
