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
if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}; run this as root to install them." >&2
    exit 1
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}"
