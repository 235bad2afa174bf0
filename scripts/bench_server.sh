#!/usr/bin/env bash
# Loopback server throughput with wrk: GET /rpc/bootstrap on the seeded model and on a model
# of 10,000 requests, and POST /rpc/env/select. Every request closes its connection, as the
# page's calls do. Usage: scripts/bench_server.sh <path to tarmel> [seconds]
set -euo pipefail
exe="$1"
secs="${2:-10}"
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)"; exit 1; }
work="$(mktemp -d)"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

start() {  # $1: data folder
  TARMEL_UPDATE_URL="http://127.0.0.1:9/latest.json" TARMEL_DATA_DIR="$1" "$exe" --headless >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
  url="$(head -1 "$work/out")"
  port="$(echo "$url" | sed -E 's#http://127.0.0.1:([0-9]+)/.*#\1#')"
  token="${url##*t=}"
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }

run() {  # $1: label, then wrk arguments
  local label="$1"; shift
  echo "== $label"
  wrk -t4 -c64 -d"${secs}s" --latency -H "X-Quellon-Token: $token" -H "Connection: close" "$@" |
    grep -E "Requests/sec|^ +(50|99)%|Non-2xx|Socket errors"
}

start "$work/seeded"
run "GET /rpc/bootstrap, seeded model" "http://127.0.0.1:$port/rpc/bootstrap"
cat >"$work/select.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"env_id":null}'
wrk.headers["Content-Type"] = "application/json"
LUA
run "POST /rpc/env/select" -s "$work/select.lua" "http://127.0.0.1:$port/rpc/env/select"
stop

# A collection of 10,000 requests.
mkdir -p "$work/big/collections" "$work/big/environments"
python3 - "$work/big/collections/big.json" <<'PY'
import json, sys, uuid
reqs = [{"id": str(uuid.uuid4()), "name": f"Request {i}", "folder_path": [f"folder {i % 50}"],
         "method": "GET", "url": f"https://api.example.test/items/{i}?page=1",
         "params": [{"enabled": True, "key": "page", "value": "1"}],
         "headers": [{"enabled": True, "key": "Accept", "value": "application/json"}]}
        for i in range(10000)]
json.dump({"id": str(uuid.uuid4()), "name": "Big", "requests": reqs}, open(sys.argv[1], "w"), indent=2)
PY
start "$work/big"
echo "== one GET /rpc/bootstrap, 10,000 requests (curl time_total, seconds)"
for _ in 1 2 3; do
  curl -s -o /dev/null -w "%{time_total} (%{size_download} bytes)\n" -H "X-Quellon-Token: $token" \
    "http://127.0.0.1:$port/rpc/bootstrap"
done
run "GET /rpc/bootstrap, 10,000 requests" "http://127.0.0.1:$port/rpc/bootstrap"
stop
