#!/usr/bin/env bash
# Installs the .deb made in <build>/packages on this machine (CI's, as root),
# upgrades over it and purges it: the data file's folder and file keep the
# group's modes across the upgrade and the edited file is kept; a user outside
# the group gets read-only access.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
deb=$(echo "$build"/packages/computerdb_*.deb)
data=/var/lib/computerdb

modes() { stat -c '%a %U:%G' "$data" "$data/computerdb.accdb" | paste -sd' '; }
expected="2775 root:computerdb 664 root:computerdb"

dpkg -i "$deb" >/dev/null
test "$(modes)" = "$expected"
echo "edited" >>"$data/computerdb.accdb"
sum=$(sha256sum <"$data/computerdb.accdb")
chmod 0644 "$data/computerdb.accdb"
dpkg -i "$deb" >/dev/null # an upgrade runs the same configure step
test "$(modes)" = "$expected"
test "$(sha256sum <"$data/computerdb.accdb")" = "$sum"
# nobody is not in the group: may read, may not write.
runuser -u nobody -- test -r "$data/computerdb.accdb"
! runuser -u nobody -- test -w "$data/computerdb.accdb"
# The backups the tools keep beside the data file go with a purge too.
cp "$data/computerdb.accdb" "$data/computerdb.before-link.accdb"
cp "$data/computerdb.accdb" "$data/computerdb.access-backup-2.accdb"
dpkg --purge computerdb >/dev/null
test ! -e "$data"
echo "deb: group computerdb, 2775 and 0664 kept across an upgrade, the edited file kept," \
    "the data folder and its backups purged"
