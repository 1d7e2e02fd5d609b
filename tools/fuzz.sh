#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (every library instrumented, AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for SECONDS, starting from its corpus in the
# source tree. New inputs and crashes go to build-fuzz/findings/NAME/{corpus,crashes}.
# Usage: tools/fuzz.sh [NAME] [SECONDS]   (no NAME or "all": every target; 60 s each)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KARVEX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
only="${1:-all}"
seconds="${2:-60}"
case $seconds in
    '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKARVEX_SANITIZE=ON -DKARVEX_FUZZ=ON > /dev/null
list="$build/fuzz-targets.txt"
targets=()
while read -r name _ _; do
    if [ "$only" = all ] || [ "$only" = "$name" ]; then targets+=("${name}_fuzz"); fi
done < "$list"
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz.sh: no fuzz target '$only'; there are: $(cut -d' ' -f1 "$list" | tr '\n' ' ')" >&2
    exit 2
fi
cmake --build "$build" -j "${KARVEX_FUZZ_JOBS:-4}" --target "${targets[@]}" > "$build/fuzz-build.log"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
while read -r name binary corpus; do
    if [ "$only" != all ] && [ "$only" != "$name" ]; then continue; fi
    out="$build/findings/$name"
    mkdir -p "$out/corpus" "$out/crashes"
    seeds=()
    if [ -d "$corpus" ]; then seeds=("$corpus"); fi
    echo "== $name: ${seconds} s"
    # The first folder takes the new inputs; the source corpus is only read.
    if ! "$binary" "$out/corpus" "${seeds[@]}" -max_total_time="$seconds" \
        -artifact_prefix="$out/crashes/" -print_final_stats=1 > "$out/log.txt" 2>&1; then
        echo "$name: failed, see $out/log.txt and $out/crashes/"
        failed=1
    fi
    # The last status line: coverage points and corpus size reached.
    grep -E '^#[0-9]+' "$out/log.txt" | tail -n 1 || true
done < "$list"
exit $failed
