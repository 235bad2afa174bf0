#!/usr/bin/env bash
# Real-window smoke test under Xvfb: the window opens at 1320x820 with a 900x560 minimum,
# the page boots inside WebKitGTK (the server sees its bootstrap call, from a user agent
# without "Mac"), and a close request ends the process with status 0.
# Usage: scripts/window_smoke.sh <path to tarmel>. Exit 77 (skipped) without Xvfb/xdotool.
set -uo pipefail
exe="$1"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in Xvfb xdotool xprop python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  sleep 0.3; rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- tarmel stderr:"; cat "$work/err" 2>/dev/null; echo "--- page console:"; head -c 4000 "$work/out" 2>/dev/null; exit 1; }

# A free display number, chosen by Xvfb itself.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"

mkdir -p "$work/data" "$work/xdg-data" "$work/xdg-cache"
# The page's update check stays on this machine (a closed loopback port).
TARMEL_UPDATE_URL="http://127.0.0.1:9/latest.json" TARMEL_DATA_DIR="$work/data" XDG_DATA_HOME="$work/xdg-data" XDG_CACHE_HOME="$work/xdg-cache" \
  TARMEL_RPC_LOG=1 TARMEL_WEBVIEW_DEBUG=1 "$exe" >"$work/out" 2>"$work/err" &
app_pid=$!

wid=""
for _ in $(seq 150); do
  wid="$(xdotool search --onlyvisible --name '^Tarmel$' 2>/dev/null | head -1)"
  if [ -n "$wid" ]; then
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" -gt 10 ] && break
  fi
  kill -0 "$app_pid" 2>/dev/null || fail "tarmel exited before its window appeared"
  sleep 0.2
done
[ -n "$wid" ] || fail "no window titled Tarmel"

eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" = 1320 ] && [ "$HEIGHT" = 820 ] || fail "window is ${WIDTH}x${HEIGHT}, expected 1320x820"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 900 by 560" ||
  fail "no 900x560 minimum size hint: $(xprop -id "$wid" WM_NORMAL_HINTS)"
# The icon property can land on the X window a moment after it is mapped.
has_icon=""
for _ in $(seq 50); do
  xprop -id "$wid" _NET_WM_ICON 2>/dev/null | grep -q "64" && { has_icon=1; break; }
  sleep 0.1
done
[ -n "$has_icon" ] || fail "window has no icon"

booted=""
for _ in $(seq 300); do
  booted="$(grep -m1 '^rpc GET /rpc/bootstrap 200' "$work/err")" && break
  sleep 0.2
done
[ -n "$booted" ] || fail "the page never called /rpc/bootstrap"
case "$booted" in *Mac*) fail "the web view's user agent names Mac: $booted" ;; esac

python3 "$here/x11_close_window.py" "$wid" || fail "could not send the close request"
status=""
for _ in $(seq 100); do
  if ! kill -0 "$app_pid" 2>/dev/null; then wait "$app_pid"; status=$?; break; fi
  sleep 0.1
done
app_pid_done="$app_pid"; app_pid=""
[ -n "$status" ] || { app_pid="$app_pid_done"; fail "tarmel did not end after the close request"; }
[ "$status" = 0 ] || fail "tarmel ended with status $status"
echo "window smoke test passed ($booted)"
