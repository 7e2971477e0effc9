#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them: first the timed run,
# then the instruction counts under callgrind, the server engine, and the
# program's window on an X server of its own (bench/window.sh).  Extra arguments go to the
# timed run (for example --benchmark_filter=FullFetch).  The generated data
# files are kept in build-bench/bench-data and reused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
bash "$root/scripts/deps.sh"
bash "$root/scripts/deps-bench.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCDB_BUILD_BENCH=ON \
    -DBUILD_TESTING=OFF
cmake --build "$build" -j"$(nproc)" --target computerdb-bench computerdb-bench-callgrind \
    computerdb-pg-bench computerdb-upload-bench computerdb-window-bench
export QT_QPA_PLATFORM=offscreen
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
"$build/bench/computerdb-bench" "$@" | tee "$build/bench-results.txt"
if [[ $# -eq 0 ]]; then
    bash "$root/bench/callgrind.sh" "$build" | tee "$build/callgrind-results.txt"
    # The server engine, on a throwaway local server of its own.
    "$build/bench/computerdb-pg-bench" | tee "$build/pg-bench-results.txt"
    # computerdb-link --upload of 10,000,000 rows against a plain COPY of them.
    "$build/bench/computerdb-upload-bench" | tee "$build/upload-bench-results.txt"
    # The window on a real X server, with the accessibility bridge on.
    bash "$root/bench/window.sh" "$build" | tee "$build/window-bench-results.txt"
fi
