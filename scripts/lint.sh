#!/usr/bin/env bash
# Fails when clang-format or clang-tidy finds anything in the tracked C++ files.
#   scripts/lint.sh [build folder]
# The build folder (default build-lint/; an existing one keeps its settings) is
# configured with compile commands and built first, since the sources include
# headers that the build generates.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-lint}
cd "$root"

mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
status=0

echo "clang-format: ${#sources[@]} files"
if ! clang-format --dry-run --Werror "${sources[@]}"; then
    echo "clang-format: the files above are not formatted; run clang-format -i on them" >&2
    status=1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON &&
       cmake --build "$build" -j"$(nproc)"; } >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "lint: the build in $build failed" >&2
    exit 1
fi

# Only the files the build compiles have compile commands; headers are checked
# through them (HeaderFilterRegex in .clang-tidy).
mapfile -t units < <(python3 - "$build/compile_commands.json" "${sources[@]}" <<'PY'
import json, os, sys
compiled = {os.path.realpath(e["file"]) for e in json.load(open(sys.argv[1]))}
for path in sys.argv[2:]:
    if path.endswith(".cpp") and os.path.realpath(path) in compiled:
        print(path)
PY
)
echo "clang-tidy: ${#units[@]} files"
tidy=0
printf '%s\0' "${units[@]}" |
    xargs -0 -P"$(nproc)" -n4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
        >"$log" 2>&1 || tidy=1
# One line per finding, with the path from the root: a header's findings come
# once from every file that includes it.
python3 - "$root" "$log" <<'PY'
import os, re, sys
root, log = sys.argv[1], sys.argv[2]
found = set()
for line in open(log, errors="replace"):
    m = re.match(r"(/[^:]+):(\d+):(\d+): (warning|error): (.*)", line)
    if m:
        path = os.path.relpath(os.path.realpath(m[1]), root)
        found.add(f"{path}:{m[2]}:{m[3]}: {m[5]}")
if found:
    print("\n".join(sorted(found)))
PY
if ((tidy)); then
    # Failed without a finding to show: say what clang-tidy said instead.
    grep -Eq '^/[^:]+:[0-9]+:[0-9]+: (warning|error):' "$log" || cat "$log"
    status=1
fi
if ((status)); then
    echo "lint: findings above" >&2
else
    echo "lint: clean"
fi
exit "$status"
