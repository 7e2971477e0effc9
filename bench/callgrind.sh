#!/usr/bin/env bash
# Instruction counts of the first-50 and full-fetch paths on a 100,000-row
# copy, under callgrind, as ratios to the raw SQLite loop.  Counts do not
# depend on the machine's load, so these ratios hold from run to run.
#   bench/callgrind.sh [build folder]   (default: build-bench beside this folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
driver=$build/bench/computerdb-bench-callgrind
out=$build/callgrind
[[ -x $driver ]] || { echo "No $driver: build with scripts/bench.sh first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
mkdir -p "$out"
"$driver" prepare >/dev/null # makes the data file outside valgrind, where it is quick

names=("price<100" "like%e%" "select*" "groupby")
contenders=(raw-first ours-first qt-first raw-full ours-full ours-full-cold qt-full)

count() { # contender listing -> instructions inside cdb_measured
    local file=$out/$1-$2.out
    QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --collect-atstart=no \
        --toggle-collect=cdb_measured --callgrind-out-file="$file" \
        "$driver" "$1" "$2" >/dev/null 2>"$file.log"
    awk '/^(summary|totals):/ { print $2; exit }' "$file"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "| Statement | raw first 50 (Ir) | ours first 50 | Qt first 50 | raw full (Ir) | ours full, recycled | ours full, cold | Qt full |"
echo "|---|---|---|---|---|---|---|---|"
for listing in 0 1 2 3; do
    declare -A ir=()
    for contender in "${contenders[@]}"; do
        ir[$contender]=$(count "$contender" "$listing")
    done
    printf "| %s | %s | %s x | %s x | %s | %s x | %s x | %s x |\n" "${names[$listing]}" \
        "${ir[raw-first]}" "$(ratio "${ir[ours-first]}" "${ir[raw-first]}")" \
        "$(ratio "${ir[qt-first]}" "${ir[raw-first]}")" "${ir[raw-full]}" \
        "$(ratio "${ir[ours-full]}" "${ir[raw-full]}")" \
        "$(ratio "${ir[ours-full-cold]}" "${ir[raw-full]}")" \
        "$(ratio "${ir[qt-full]}" "${ir[raw-full]}")"
done
echo "Goal: ours <= 1.10 x raw for first 50 and full fetch."
raw13=$(count raw-cmd13 0)
ours13=$(count ours-cmd13 0)
echo
echo "Command \"13\" on the copy (about 10,000 rows): raw $raw13 Ir, ours $(ratio "$ours13" "$raw13") x (goal <= 1.05 x)."
