#!/usr/bin/env bash
# Installs what is missing, builds karvex and runs it on a throw-away simulated unit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-packages.sh"
build="${KARVEX_BUILD_DIR:-$root/build}"
# One compiler cache for every clone, as tools/test.sh has it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
# A release build carries none of the crash tests' kill points; programs that did not change
# since their last check are not read again.
bash "$root/tools/check-failpoints.sh" --if-changed "$build"
exec "$build/sim/unit/karvex-sim" "$@"
