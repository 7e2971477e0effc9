#!/usr/bin/env bash
# Builds a fuzzer with clang, replays its seeds, then fuzzes for a fixed
# budget (seconds, default 30):
#   run.sh BUILD-FOLDER [BUDGET [FUZZER SEEDS MAX-LEN]]
# The marker fuzzer and its corpus here are the default.  Exits 77 (skipped)
# without clang.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
budget=${2:-30}
fuzzer=${3:-marker_fuzzer}
seeds=${4:-$here/corpus}
max_len=${5:-256}
if ! command -v clang++ >/dev/null; then
    echo "${fuzzer/_/ }: skipped, clang++ is not installed"
    exit 77
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "$fuzzer" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/seeds"
find "$seeds" -maxdepth 1 -type f ! -name '*.md' -exec cp {} "$work/seeds"/ \;
cp "$work/seeds"/* "$work/corpus"/
# The reader keeps libmdb's output off the terminal, and with it any report
# written meanwhile: the sanitizers write theirs to files instead.
export ASAN_OPTIONS="log_path=$work/asan:detect_leaks=0" UBSAN_OPTIONS="log_path=$work/ubsan:print_stacktrace=1"
fail() { tail -40 "$1"; cat "$work"/asan* "$work"/ubsan* 2>/dev/null | head -80; cp "$work"/crash-* "$build"/ 2>/dev/null || true; exit 1; }
"$build/$fuzzer" -runs=0 "$work/seeds" 2>"$work/replay.log" || fail "$work/replay.log"
"$build/$fuzzer" -max_total_time="$budget" -max_len="$max_len" -timeout=2 -rss_limit_mb=1024 \
    -artifact_prefix="$work/" "$work/corpus" 2>"$work/fuzz.log" || fail "$work/fuzz.log"
if ls "$work"/asan* "$work"/ubsan* >/dev/null 2>&1; then fail "$work/fuzz.log"; fi
runs=$(grep -o 'Done [0-9]* runs' "$work/fuzz.log" | grep -o '[0-9]*' || echo "?")
seeded=$(find "$work/seeds" -type f | wc -l)
if [ "$fuzzer" = marker_fuzzer ]; then
    echo "marker fuzzer: $seeded seeds replayed, $runs runs in ${budget} s under ASan+UBSan, 0 differences from the model, 0 reports"
else
    echo "access fuzzer: $seeded seeds replayed, $runs runs in ${budget} s under ASan+UBSan, 0 crashes, 0 hangs over 2 s, 0 refusals without a specific message, 0 reports"
fi
