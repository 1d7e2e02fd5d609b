#!/usr/bin/env bash
# Installs what is missing, checks that the libraries point down only, builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, then builds a
# ThreadSanitizer tree and runs the tests labelled "concurrency" in it.
#   KARVEX_TEST_BUILD_DIR  the sanitizer tree (default build-test)
#   KARVEX_TSAN_BUILD_DIR  the ThreadSanitizer tree (default build-tsan)
#   KARVEX_SKIP_TSAN=1     leaves the ThreadSanitizer pass out
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-packages.sh"
build="${KARVEX_TEST_BUILD_DIR:-$root/build-test}"
tsan_build="${KARVEX_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_SANITIZE=ON
python3 "$root/tools/check-layers.py" "$root" "$build"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

if [ "${KARVEX_SKIP_TSAN:-0}" != 1 ]; then
    cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_TSAN=ON
    cmake --build "$tsan_build" -j "$jobs"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
    ctest --test-dir "$tsan_build" -j "$jobs" -L concurrency --output-on-failure
fi
