#!/usr/bin/env bash
# Checks the packages made in <build>/packages by cpack:
#  - unpacking the archive again over an install keeps the edited data file,
#    and the first start makes it from the sample;
#  - packing the same tree again, with every built file's time changed, gives
#    the same bytes;
#  - a copy of the tree at another path builds the same program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

archive=$(echo "$build"/packages/computerdb-*-Linux.tar.gz)
prefix="$scratch/prefix"
mkdir -p "$prefix"
tar -xzf "$archive" -C "$prefix" --strip-components=1
data="$prefix/lib/computerdb/computerdb.accdb"
test ! -e "$data"
# The program runs until it is stopped; its start script has made the file by then.
QT_QPA_PLATFORM=offscreen timeout 5 "$prefix/bin/computerdb" || test $? -eq 124
cmp "$data" "$prefix/share/computerdb/computerdb.accdb"
echo "edited rows" > "$data"
tar -xzf "$archive" -C "$prefix" --strip-components=1
test "$(cat "$data")" = "edited rows"
echo "archive: unpacked twice, the edited data file kept"

(cd "$build/packages" && sha256sum computerdb_*.deb computerdb-*.tar.gz) > "$scratch/first"
find "$build" "$build/packaging" -maxdepth 1 ! -type d -exec touch -h {} +
cpack --config "$build/CPackConfig.cmake" -B "$build/packages-again" >/dev/null
(cd "$build/packages-again" && sha256sum computerdb_*.deb computerdb-*.tar.gz) > "$scratch/again"
diff "$scratch/first" "$scratch/again"
echo "packages: the same bytes when packed again"

# Only the program: the tests and tools add nothing to this check but time.
elsewhere="$scratch/another/path/computerdb"
mkdir -p "$elsewhere"
(cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$elsewhere")
cmake -S "$elsewhere" -B "$elsewhere/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$elsewhere/build" -j"$(nproc)" --target computerdb >/dev/null
cmp "$build/computerdb" "$elsewhere/build/computerdb"
echo "program: the same bytes when built at another path"
