#!/usr/bin/env bash
# Runs the README's server set-up as written, against a cluster of its own
# (the role and database names of the README are the cluster's, not the shared
# test cluster's): each block after a "<!-- steps: ... -->" mark is copied out
# of the README, with only these put in: the administrator's "sudo -u postgres"
# becomes the cluster's superuser, the example host its socket folder, and
# PASSWORD a password of the test's.  A desk is a folder holding a copy of
# computerdb-link and its data file, as the package installs them.
#   readme-server-steps.sh README LINK-TOOL MKDATA-TOOL CLUSTER-SCRIPT DATA-FOLDER
set -euo pipefail
readme=$1 link_tool=$2 mkdata=$3 cluster_script=$4 data=$5

work=$(mktemp -d /tmp/computerdb-steps-XXXXXX)
chmod 0755 "$work"
cluster=$work/cluster
cleanup() {
    bash "$cluster_script" stop "$cluster" >/dev/null 2>&1 || true
    rm -rf "$work" "$cluster.lock"
}
trap cleanup EXIT
server=$(bash "$cluster_script" start "$cluster")
superuser=${server##*user=}
superuser=${superuser%% *}
password=correct-horse-battery

# The block of shell commands after the mark, as the README has it.
block() {
    awk -v mark="<!-- steps: $1 -->" '
        $0 == mark { found = 1; next }
        found && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$readme"
}
fail() { echo "readme-server-steps: $*" >&2; exit 1; }

for mark in "on the server" "at every desk" "at the first desk" "at every other desk"; do
    [[ -n $(block "$mark") ]] || fail "the README has no block marked \"$mark\""
done

# The README's own commands, with the example host, the administrator and
# the password put in.
adapted() {
    block "$1" | sed -e "s|db\.example\.org|$cluster|g" -e "s|PASSWORD|$password|g" \
        -e "s|^sudo -u postgres ||"
}

# On the server: password-checked logins for every role but the superuser, as
# a server reached by the desks is set up.
{ echo "local all $superuser trust"; echo "local all all scram-sha-256"; } \
    >"$cluster/data/pg_hba.conf"
bin=$(pg_config --bindir 2>/dev/null || true)
[[ -x $bin/pg_ctl ]] || bin=/usr/lib/postgresql/15/bin
as_owner=()
[[ $(id -u) -ne 0 ]] || as_owner=(runuser -u postgres --)
"${as_owner[@]}" "$bin/pg_ctl" -D "$cluster/data" reload >/dev/null
# createuser asks for the password twice; without a terminal it reads it here.
printf '%s\n%s\n' "$password" "$password" |
    PGHOST=$cluster PGUSER=$superuser setsid -w bash -euo pipefail -c "$(adapted "on the server")"

desk() {
    local name=$1 rows=$2
    mkdir -p "$work/$name/home"
    cp "$link_tool" "$work/$name/"
    "$mkdata" "$work/$name/computerdb.accdb" "$data/schema.sql" "$data/sample.sql" $rows
}
run_at() {
    local name=$1 mark=$2
    (
        cd "$work/$name"
        export HOME=$work/$name/home PATH=$work/$name:$PATH
        unset PGHOST PGUSER PGDATABASE PGPASSWORD PGPASSFILE PGSERVICE PGSERVICEFILE
        bash -euo pipefail -c "$(adapted "at every desk")"
        bash -euo pipefail -c "$(adapted "$mark")"
    ) >"$work/$name.out" 2>&1 || { cat "$work/$name.out" >&2; fail "the steps $mark failed"; }
}

# The first desk holds the shop's own products beside the sample ones.
echo "INSERT INTO tblProducts (code, item, price) VALUES ('SHOP001', 'Shop''s own', 1.5);" \
    >"$work/own.sql"
desk first "$work/own.sql"
desk other ""
cp "$work/other/computerdb.accdb" "$work/other-before.accdb"
run_at first "at the first desk"
run_at other "at every other desk"

sql() { PGHOST=$cluster PGUSER=$superuser psql -X -At -d shop -c "$1"; }
[[ $(sql "SELECT count(*) FROM tblproducts") == 43 ]] || fail "the server does not hold the 43 products"
[[ $(sql "SELECT tableowner FROM pg_tables WHERE tablename = 'tblproducts'") == clerk ]] ||
    fail "the table is not the clerk's"
for name in first other; do
    links=$(sqlite3 "$work/$name/computerdb.accdb" "SELECT count(*) FROM tblProducts_link" 2>&1) ||
        fail "the data file at the desk $name is no link: $links"
    [[ -f $work/$name/computerdb.before-link.accdb ]] || fail "the desk $name kept no backup"
    ! grep -q NOTICE "$work/$name.out" || fail "the server's notices reached the terminal at $name"
done
# The other desk's backup is its sample file, byte for byte.
cmp -s "$work/other-before.accdb" "$work/other/computerdb.before-link.accdb" ||
    fail "the other desk's backup is not its sample file"
echo "the README's server steps ran as written"
