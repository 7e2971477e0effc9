#!/usr/bin/env bash
# Runs a command as an X client on a virtual screen of its own (Xvfb), under
# a window manager or without one, with a session bus whose accessibility bus
# is switched on, as a screen reader would have it.
#   x11-session.sh openbox|none command...
# Exits 77 (skipped) when a tool it needs is not installed.
set -euo pipefail
wm=$1
shift
needed=(Xvfb xwininfo xprop)
[[ $wm == none ]] || needed+=("$wm")
for tool in "${needed[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (scripts/deps.sh installs it)"
        exit 77
    fi
done
if [[ -z ${IN_X11_SESSION_BUS:-} ]] && command -v dbus-run-session >/dev/null; then
    IN_X11_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "$wm" "$@"
fi

# libxkbcommon-x11, which Qt's xcb platform loads, hands strndup a buffer that
# is not NUL-terminated, as strndup allows; a sanitizer's strict string checks
# would report that as an overflow in the library, not in the program.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:intercept_strndup=0"
fi

runtime=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$runtime"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$runtime/display" \
    >"$runtime/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [[ -s $runtime/display ]] && break
    sleep 0.1
done
if [[ ! -s $runtime/display ]]; then
    cat "$runtime/xvfb.log" >&2
    exit 1
fi
export DISPLAY=:$(head -n1 "$runtime/display")
if [[ $wm != none ]]; then
    "$wm" >"$runtime/wm.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.1
    done
fi
# Qt's accessibility bridge is active only while the bus says it is enabled.
if [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] && command -v dbus-send >/dev/null; then
    dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
        variant:boolean:true >/dev/null 2>&1 || true
fi
export XDG_RUNTIME_DIR=$runtime
QT_QPA_PLATFORM=xcb timeout 600 "$@"
