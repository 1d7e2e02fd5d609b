#!/usr/bin/env bash
# Installs what is missing, checks that the libraries point down only, builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, meanwhile builds a
# ThreadSanitizer tree, and then runs the tests labelled "concurrency" in it.
#   KARVEX_TEST_BUILD_DIR  the sanitizer tree (default build-test)
#   KARVEX_TSAN_BUILD_DIR  the ThreadSanitizer tree (default build-tsan)
#   KARVEX_SKIP_TSAN=1     leaves the ThreadSanitizer pass out
# With --kill-all it only builds the sanitizer tree's kill-anywhere test and runs it over every
# kill point of its reference run, each as a reset and as a power loss (not part of CI).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-packages.sh"
build="${KARVEX_TEST_BUILD_DIR:-$root/build-test}"
if [ "${1:-}" = "--kill-all" ]; then
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_SANITIZE=ON -DKARVEX_FAILPOINTS=ON
    cmake --build "$build" -j "$(nproc)" --target KillAnywhereTest karvex-unitroot
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
    exec "$build/sim/unitroot/karvex-unitroot" --fresh --ro "$root" --ro "$build" --chdir "$build/control" -- \
        /usr/bin/env KARVEX_KILL_ALL=1 KARVEX_SOURCE_DIR="$root" KARVEX_BINARY_DIR="$build" \
        "$build/control/KillAnywhereTest" --gtest_filter='*EveryPoint*'
fi
tsan_build="${KARVEX_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="$(nproc)"
# Each phase's seconds since the start, for the README's figures and a slow machine's log.
phase() { echo "test.sh: $1 at ${SECONDS} s (${jobs} cores)"; }
# Paths below the checkout enter the compiler cache relative to it, so every clone of the
# repository shares one cache whatever folder it lies in.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_SANITIZE=ON
python3 "$root/tools/check-layers.py" "$root" "$build"
cmake --build "$build" -j "$jobs"
phase "the sanitizer tree built"

# The ThreadSanitizer tree builds while the sanitizer tree's tests run, at the lowest priority: the
# tests wait for their children, file systems and syncs much of the time, and the build takes the
# processor time they leave. It is a process group of its own, ended with the script.
tsan_pid=""
if [ "${KARVEX_SKIP_TSAN:-0}" != 1 ]; then
    mkdir -p "$tsan_build"
    tsan_log="$tsan_build/build.log"
    set -m
    (
        set -e
        cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_TSAN=ON
        # Only what those tests run: their own programs (named as the tests) and the stand-ins.
        mapfile -t targets < <(
            { ctest --test-dir "$tsan_build" -N -L concurrency | sed -n 's/^ *Test *#[0-9]*: *\([^/.]*\).*/\1/p'
              ninja -C "$tsan_build" -t targets all | sed -n 's/^\(karvex-[A-Za-z0-9_-]*\): .*/\1/p'; } | sort -u)
        nice -n 19 cmake --build "$tsan_build" -j "$jobs" --target "${targets[@]}"
    ) > "$tsan_log" 2>&1 &
    tsan_pid=$!
    set +m
    trap 'if [ -n "$tsan_pid" ]; then kill -- "-$tsan_pid" 2>/dev/null || true; fi' EXIT
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
phase "the sanitizer tree's tests passed"

if [ -n "$tsan_pid" ]; then
    if ! wait "$tsan_pid"; then
        tsan_pid=""
        echo "The ThreadSanitizer tree did not build ($tsan_log):" >&2
        tail -n 60 "$tsan_log" >&2
        exit 1
    fi
    tsan_pid=""
    phase "the ThreadSanitizer tree built"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
    ctest --test-dir "$tsan_build" -j "$jobs" -L concurrency --output-on-failure
    phase "the ThreadSanitizer tree's tests passed"
fi
