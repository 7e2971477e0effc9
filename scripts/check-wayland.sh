#!/usr/bin/env bash
# Runs the window's tests as a native Wayland client under weston's headless
# back end: the window appears and becomes active, and the listings list.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
weston --backend=headless-backend.so --socket=computerdb-check --idle-time=0 \
    >"$runtime/weston.log" 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null || true; wait "$weston" 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
    [[ -S $runtime/computerdb-check ]] && break
    sleep 0.1
done
if [[ ! -S $runtime/computerdb-check ]]; then
    cat "$runtime/weston.log" >&2
    exit 1
fi
WAYLAND_DISPLAY=computerdb-check QT_QPA_PLATFORM=wayland \
    timeout 600 "$build/tests/app/app_tests" --gtest_filter='App.WindowMenuAndGridAreAsDesigned:App.FirstActivation*:App.FixedListings*:App.ListingsShow*'
echo "wayland: the window appeared and listed"
