#!/usr/bin/env bash
# Installs what is missing, builds karvex and runs it on a throw-away simulated unit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-packages.sh"
build="${KARVEX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
# A release build carries none of the crash tests' kill points.
bash "$root/tools/check-failpoints.sh" "$build"
exec "$build/sim/unit/karvex-sim" "$@"
