#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# clang, its runtime and Ninja build the marker fuzzer that the tests run; the
# PostgreSQL server runs a throwaway cluster for the tests of the server engine,
# and pgbouncer a pooler in front of it;
# the sqlite3 shell reads a data file in the test of the README's server steps;
# a virtual X screen with openbox, the X tools that read where windows are,
# and a session bus with the accessibility bus for the window tests.
set -euo pipefail
bash "$(dirname "$0")/install-missing.sh" cmake g++ make pkg-config qt6-base-dev libsqlite3-dev \
    libgtest-dev libgmock-dev libbenchmark-dev mdbtools-dev fonts-dejavu-core clang \
    libclang-rt-14-dev ninja-build postgresql-15 libpq-dev pgbouncer sqlite3 \
    xvfb openbox x11-utils xdotool dbus-daemon dbus-bin at-spi2-core
