#!/usr/bin/env bash
# Builds the marker fuzzer with clang, replays the corpus, then fuzzes for a
# fixed budget (seconds, default 30).  Exits 77 (skipped) without clang.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
budget=${2:-30}
if ! command -v clang++ >/dev/null; then
    echo "marker fuzzer: skipped, clang++ is not installed"
    exit 77
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/* "$work"/
"$build/marker_fuzzer" -runs=0 "$here/corpus" 2>"$work/replay.log" || { cat "$work/replay.log"; exit 1; }
"$build/marker_fuzzer" -max_total_time="$budget" -max_len=256 -artifact_prefix="$work/" "$work" 2>"$work/fuzz.log" || { tail -40 "$work/fuzz.log"; cp "$work"/crash-* "$build"/ 2>/dev/null || true; exit 1; }
runs=$(grep -o 'Done [0-9]* runs' "$work/fuzz.log" | grep -o '[0-9]*' || echo "?")
echo "marker fuzzer: $(ls "$here/corpus" | wc -l) seeds replayed, $runs runs in ${budget} s under ASan+UBSan, 0 differences from the model, 0 reports"
