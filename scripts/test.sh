#!/usr/bin/env bash
# Builds everything and runs every test, headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"

# The fault families report what they injected and found; ctest keeps every
# test's output in its log, passing ones too.
echo "Fault and fuzz figures:"
grep -hE '^(io-fault loop|out-of-memory loop|crash loop|power-loss loop|lock contention|bad data files|lost updates|hostile input|marker fuzzer|access mutation loop|access fuzzer|server cuts|server fault loop|cancel loop|fetch faults)' \
    "$root/build/Testing/Temporary/LastTest.log" | sort -u | sed 's/^/  /' || true
