#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet.
#   install-missing.sh [--no-recommends] package...
set -euo pipefail

options=()
if [[ ${1:-} == --no-recommends ]]; then
    options+=(--no-install-recommends)
    shift
fi
missing=()
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
((${#missing[@]})) || exit 0
# Root rights for this step only: the build and the program run as the caller.
as_root=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "Missing packages: ${missing[*]}; install them as root (sudo is not installed)." >&2
        exit 1
    fi
    echo "Installing the missing packages ${missing[*]} with sudo." >&2
    as_root=(sudo)
fi
# Another apt (an upgrade, the desktop's updater) may hold the package
# system's locks: wait for it, up to ten minutes (120 tries 5 s apart),
# instead of failing.
apt_waiting() {
    local errors
    errors=$(mktemp)
    for _ in $(seq 120); do
        if "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$errors"; then
            cat "$errors" >&2
            rm -f "$errors"
            return 0
        fi
        grep -q "Could not get lock" "$errors" || break
        echo "Waiting for another program to let go of the package system's lock..." >&2
        sleep 5
    done
    cat "$errors" >&2
    rm -f "$errors"
    return 1
}
apt_waiting update -qq
apt_waiting install -y -qq "${options[@]}" "${missing[@]}"
