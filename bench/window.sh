#!/usr/bin/env bash
# Runs the window benchmark on a real X server of its own: Xvfb, the openbox
# window manager, and a session bus on which a screen reader listens and the
# program's accessibility bridge is on.  The benchmark itself starts the probe
# that reads the screen and pings the window.
# Usage: bench/window.sh BUILD_FOLDER [rounds [1M|10M]]
set -euo pipefail
build=${1:?usage: $0 BUILD_FOLDER [rounds [1M|10M]]}
rounds=${2:-4}
sizes=${3:-}
program=$build/bench/window/computerdb-window-bench
here=$(cd "$(dirname "$0")" && pwd)
export here

display_file=$(mktemp)
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$display_file" &
xvfb=$!
cleanup() {
    [[ -n ${wm:-} ]] && kill "$wm" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -f "$display_file"
}
trap cleanup EXIT
for _ in $(seq 600); do
    [[ -s $display_file ]] && break
    sleep 0.05
done
[[ -s $display_file ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$display_file")
openbox >/dev/null 2>&1 &
wm=$!
# The window manager owns the screen before the window maps.
for _ in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
    sleep 0.05
done

export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
unset WAYLAND_DISPLAY
# On the session bus: start the accessibility bus, say that a screen reader
# runs and start one that listens (bench/screen-reader.py), as Orca does; the
# bridge then turns on and sends the events a reader asks for.
with_reader() {
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status \
        string:ScreenReaderEnabled variant:boolean:true >/dev/null
    local heard
    heard=$(mktemp)
    /usr/bin/python3 "$here/screen-reader.py" >"$heard" 2>&1 &
    local reader=$!
    for _ in $(seq 600); do
        grep -q listening "$heard" && break
        sleep 0.05
    done
    grep -q listening "$heard" || { cat "$heard" >&2; exit 1; }
    local status=0
    "$@" || status=$?
    kill "$reader" 2>/dev/null || true
    rm -f "$heard"
    return "$status"
}
export -f with_reader
dbus-run-session -- bash -c 'with_reader "$@"' with_reader "$program" "$rounds" $sizes
