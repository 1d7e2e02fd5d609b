#!/usr/bin/env bash
# Fails when a program or product library of the build tree BUILD carries the crash tests'
# kill points (foundation/FailPoints.h), which only the sanitizer test build may hold.
#   tools/check-failpoints.sh BUILD            exit 1 when any file holds them
#   tools/check-failpoints.sh --present BUILD  the reverse: exit 1 when none does
set -euo pipefail
want_present=0
if [ "${1:-}" = "--present" ]; then
    want_present=1
    shift
fi
build="${1:?usage: check-failpoints.sh [--present] BUILD}"
found=()
while IFS= read -r -d '' file; do
    # Every kill point calls into FailPoints: a build without them has no symbol of it (file
    # names in archives and debug information do not count).
    if nm -C "$file" 2>/dev/null | grep 'FailPoints::' > /dev/null; then
        found+=("$file")
    fi
done < <(find "$build" -type f \( -name 'karvex' -o -name 'karvex-*' -o -name 'libkarvex_*.a' -o -name 'liborv_*.a' \) \
    ! -name '*.txt' ! -name '*.cmake' -print0)
if [ "$want_present" = 1 ]; then
    if [ "${#found[@]}" -eq 0 ]; then
        echo "check-failpoints: no kill points in $build, though it was built with them" >&2
        exit 1
    fi
    exit 0
fi
if [ "${#found[@]}" -ne 0 ]; then
    printf 'check-failpoints: kill points in a build without them: %s\n' "${found[@]}" >&2
    exit 1
fi
echo "check-failpoints: no kill points in $build"
