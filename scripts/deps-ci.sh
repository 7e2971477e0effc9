#!/usr/bin/env bash
# Installs the Debian packages that CI's checks need beyond the build's own
# (scripts/deps.sh): the package tools and their checkers, the linters, and
# Ninja for the CMake presets; a headless Wayland compositor and Qt's Wayland
# plugin for the window check.
set -euo pipefail
bash "$(dirname "$0")/install-missing.sh" --no-recommends dpkg-dev file lintian appstream desktop-file-utils \
    clang-format clang-tidy python3 ninja-build weston qt6-wayland
