#!/usr/bin/env bash
# Installs the Debian packages that CI's checks need beyond the build's own
# (scripts/deps.sh): the package tools and their checkers, the linters, and
# Ninja for the CMake presets.
set -euo pipefail

packages=(dpkg-dev file lintian appstream desktop-file-utils clang-format clang-tidy
          python3 ninja-build)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing packages: ${missing[*]}; run this as root to install them." >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
