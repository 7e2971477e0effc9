#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests: reachable only through a unix
# socket in its own folder (no TCP), without fsync, trusting local connections
# of the role cdb_test.
#   pg-cluster.sh start FOLDER    makes and starts a fresh cluster in FOLDER
#   pg-cluster.sh restart FOLDER  stops it, ending every session, and starts it again
#                                 (not at once: without fsync a crash loses commits)
#   pg-cluster.sh stop FOLDER     stops it and removes FOLDER
# The cluster belongs to the process that ran start's caller (ctest, for the
# fixture): while that one lives and its server runs, another caller's start
# or stop refuses, so that a second run on the same build cannot take away the
# server of a run still going.
# The server refuses to run as root, so as root the cluster belongs to the
# postgres user; FOLDER's parent must then be one that user can enter (/tmp).
set -euo pipefail
action=${1:?start, restart or stop}
folder=${2:?folder}
bin=$(pg_config --bindir 2>/dev/null || true)
[[ -x $bin/initdb ]] || bin=/usr/lib/postgresql/15/bin

as_owner=()
if [[ $(id -u) -eq 0 ]]; then
    as_owner=(runuser -u postgres --)
fi

# A process as its pid and start time, so that a pid used again is not taken
# for it; the caller is the process that ran this script.
process() {
    local pid=$1 stat
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    read -ra fields <<<"$stat"
    echo "$pid ${fields[19]}"
}
caller=$(process "$PPID")

# Says why FOLDER is not this caller's to remove: its server runs and the
# process that started it still lives.  Nothing for a cluster left by a run
# that was cut off.
taken() {
    [[ -f $folder/data/postmaster.pid ]] || return 0
    "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" status >/dev/null 2>&1 || return 0
    local owner=""
    [[ -f $folder/owner ]] && owner=$(<"$folder/owner")
    [[ -n $owner && $owner != "$caller" && $(process "${owner%% *}") == "$owner" ]] || return 0
    echo "pg-cluster.sh: the test server in $folder belongs to a run still going (pid ${owner%% *});" \
        "let it finish, or test in another build folder"
}

stop() {
    if [[ -f $folder/data/postmaster.pid ]]; then
        "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$folder"
}

# One start or stop at a time on FOLDER; the server is started without the
# lock, which it would otherwise hold for as long as it runs.
exec 9>>"$folder.lock"
flock -w 120 9 || { echo "pg-cluster.sh: $folder.lock stays taken" >&2; exit 1; }

case $action in
start)
    refusal=$(taken)
    [[ -z $refusal ]] || { echo "$refusal" >&2; exit 1; }
    stop # a cluster left by a run that was cut off
    mkdir -p "$folder"
    chmod 0755 "$folder"
    if ((${#as_owner[@]})); then
        chown postgres: "$folder"
    fi
    "${as_owner[@]}" "$bin/initdb" -D "$folder/data" -U cdb_test -A trust -E UTF8 \
        --locale=C.UTF-8 --no-sync >"$folder/initdb.log" 2>&1 ||
        { cat "$folder/initdb.log" >&2; exit 1; }
    echo "$caller" >"$folder/owner"
    "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $folder -c fsync=off -c full_page_writes=off -c synchronous_commit=off -c max_connections=200" \
        start >/dev/null 9>&- ||
        { cat "$folder/server.log" >&2; exit 1; }
    echo "server ready: host=$folder user=cdb_test dbname=postgres"
    ;;
restart)
    "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -m fast -w -t 60 \
        restart >/dev/null 9>&- ||
        { cat "$folder/server.log" >&2; exit 1; }
    ;;
stop)
    refusal=$(taken)
    [[ -z $refusal ]] || { echo "$refusal" >&2; exit 1; }
    stop
    rm -f "$folder.lock"
    ;;
*)
    echo "pg-cluster.sh: start, restart or stop, not $action" >&2
    exit 2
    ;;
esac
