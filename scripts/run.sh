#!/usr/bin/env bash
# Builds the program and its sample data file, then starts it on that file.
# Missing packages are installed with root rights (sudo when not root); the
# build and the program run as the calling user, also under sudo. The tests
# are built by scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"

as_caller=()
if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} && ${SUDO_USER} != root ]]; then
    as_caller=(sudo -u "$SUDO_USER" --preserve-env=DISPLAY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,XAUTHORITY)
fi
"${as_caller[@]}" cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
"${as_caller[@]}" cmake --build "$root/build" -j"$(nproc)" --target computerdb sample_data
exec "${as_caller[@]}" "$root/build/computerdb"
