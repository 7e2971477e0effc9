#!/usr/bin/env bash
# Installs what the benchmarks need on top of scripts/deps.sh, when any is missing.
set -euo pipefail
bash "$(dirname "$0")/install-missing.sh" libbenchmark-dev libqt6sql6-sqlite valgrind \
    xvfb openbox x11-utils xdotool dbus-daemon dbus-bin at-spi2-core python3-pyatspi libxcb1-dev
