#!/usr/bin/env bash
# Takes docs/screenshot.png: the program on a fresh sample data file under
# Xvfb, after menu command 1 chosen from the keyboard (F10, Enter).
#   screenshot.sh [build folder]   (the program built there, e.g. by run.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bash "$root/scripts/install-missing.sh" --no-recommends xvfb xdotool x11-apps imagemagick

scratch=$(mktemp -d)
Xvfb :73 -screen 0 800x600x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$program" "$xvfb" 2>/dev/null || true; rm -rf "$scratch"' EXIT
program=
export DISPLAY=:73
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# A copy of the program beside a fresh sample, so that no edited rows show.
cp "$build/computerdb" "$scratch/computerdb"
"$build/tools/computerdb-mkdata" "$scratch/computerdb.accdb" "$root/data/schema.sql" \
    "$root/data/sample.sql"
QT_QPA_PLATFORM=xcb "$scratch/computerdb" &
program=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^Form1$' 2>/dev/null | head -1) && [[ -n $window ]] && break
    sleep 0.1
done
[[ -n $window ]]
sleep 1
xdotool windowfocus --sync "$window" key F10 key Return
sleep 1
xwd -silent -id "$window" | convert xwd:- -strip "$root/docs/screenshot.png"
echo "docs/screenshot.png: $(identify -format '%wx%h' "$root/docs/screenshot.png")"
