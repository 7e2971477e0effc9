#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests: reachable only through a unix
# socket in its own folder (no TCP), without fsync, trusting local connections
# of the role cdb_test.  Nothing writes the WAL of a transaction still running
# out early (no autovacuum, no background writer's writes, a slow WAL writer),
# so that a crash loses it and its number is handed out again, as on a busy
# server whose last WAL had not reached the disk.
#   pg-cluster.sh start FOLDER    makes and starts a fresh cluster in FOLDER
#   pg-cluster.sh restart FOLDER  stops it, ending every session, and starts it again
#                                 (not at once: without fsync a crash loses commits)
#   pg-cluster.sh crash FOLDER    kills it, as a crash would, and starts it again
#   pg-cluster.sh halt FOLDER     stops it at once and leaves it stopped
#   pg-cluster.sh standby FOLDER PRIMARY  makes a standby of the cluster in PRIMARY
#                                 (pg_basebackup -R) in FOLDER and starts it
#   pg-cluster.sh promote FOLDER  promotes the standby in FOLDER
#   pg-cluster.sh pooler FOLDER SERVER  starts pgbouncer in transaction mode with two
#                                 server connections to the cluster whose socket is in
#                                 SERVER, on a socket of its own in FOLDER (port 6432)
#   pg-cluster.sh pooler-stop FOLDER    stops that pgbouncer and removes FOLDER
#   pg-cluster.sh stop FOLDER     stops it and removes FOLDER
# The cluster belongs to the process that ran start's caller (ctest, for the
# fixture): while that one lives and its server runs, another caller's start
# or stop refuses, so that a second run on the same build cannot take away the
# server of a run still going.
# The server refuses to run as root, so as root the cluster belongs to the
# postgres user; FOLDER's parent must then be one that user can enter (/tmp).
set -euo pipefail
action=${1:?start, restart, crash, halt, standby, promote, pooler, pooler-stop or stop}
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

start_server() {
    "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $folder -c fsync=off -c full_page_writes=off -c synchronous_commit=off -c max_connections=200 -c autovacuum=off -c bgwriter_lru_maxpages=0 -c wal_writer_delay=10s" \
        start >/dev/null 9>&- ||
        { cat "$folder/server.log" >&2; exit 1; }
}

new_folder() {
    mkdir -p "$folder"
    chmod 0755 "$folder"
    if ((${#as_owner[@]})); then
        chown postgres: "$folder"
    fi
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
    new_folder
    "${as_owner[@]}" "$bin/initdb" -D "$folder/data" -U cdb_test -A trust -E UTF8 \
        --locale=C.UTF-8 --no-sync >"$folder/initdb.log" 2>&1 ||
        { cat "$folder/initdb.log" >&2; exit 1; }
    echo "$caller" >"$folder/owner"
    start_server
    echo "server ready: host=$folder user=cdb_test dbname=postgres"
    ;;
crash)
    # Killed outright, postmaster and children at once, so that no process
    # writes out what is still in the server's memory.
    postmaster=$(head -1 "$folder/data/postmaster.pid")
    mapfile -t children < <(ps -o pid= --ppid "$postmaster")
    kill -KILL "$postmaster" "${children[@]}"
    while kill -0 "$postmaster" 2>/dev/null; do sleep 0.05; done
    for child in "${children[@]}"; do
        while kill -0 "$child" 2>/dev/null; do sleep 0.05; done
    done
    start_server
    ;;
halt)
    "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null
    ;;
standby)
    primary=${3:?the primary folder}
    refusal=$(taken)
    [[ -z $refusal ]] || { echo "$refusal" >&2; exit 1; }
    stop
    new_folder
    "${as_owner[@]}" "$bin/pg_basebackup" -h "$primary" -U cdb_test -D "$folder/data" -R \
        -X stream --no-sync >"$folder/basebackup.log" 2>&1 ||
        { cat "$folder/basebackup.log" >&2; exit 1; }
    echo "$caller" >"$folder/owner"
    start_server
    ;;
pooler)
    server=${3:?the folder of the server socket}
    new_folder
    printf '"cdb_test" ""\n' >"$folder/users.txt"
    cat >"$folder/pgbouncer.ini" <<INI
[databases]
* = host=$server user=cdb_test
[pgbouncer]
listen_addr =
listen_port = 6432
unix_socket_dir = $folder
auth_type = trust
auth_file = $folder/users.txt
pool_mode = transaction
default_pool_size = 2
max_client_conn = 100
logfile = $folder/pgbouncer.log
pidfile = $folder/pgbouncer.pid
INI
    if ((${#as_owner[@]})); then
        chown postgres: "$folder"/*
    fi
    "${as_owner[@]}" pgbouncer -d "$folder/pgbouncer.ini" 9>&- ||
        { cat "$folder/pgbouncer.log" >&2; exit 1; }
    for _ in $(seq 100); do
        [[ -S $folder/.s.PGSQL.6432 ]] && exit 0
        sleep 0.05
    done
    echo "pg-cluster.sh: pgbouncer did not start" >&2
    cat "$folder/pgbouncer.log" >&2
    exit 1
    ;;
pooler-stop)
    if [[ -f $folder/pgbouncer.pid ]]; then
        pid=$(<"$folder/pgbouncer.pid")
        kill "$pid" 2>/dev/null || true
        while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    fi
    rm -rf "$folder"
    rm -f "$folder.lock"
    ;;
promote)
    "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -w -t 60 promote >/dev/null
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
    echo "pg-cluster.sh: start, restart, crash, halt, standby, promote, pooler, pooler-stop or" \
        "stop, not $action" >&2
    exit 2
    ;;
esac
