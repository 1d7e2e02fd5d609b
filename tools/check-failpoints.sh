#!/usr/bin/env bash
# Fails when a program or product library of the build tree BUILD carries the crash tests'
# kill points (foundation/FailPoints.h), which only the sanitizer test build may hold.
#   tools/check-failpoints.sh BUILD            exit 1 when any file holds them
#   tools/check-failpoints.sh --present BUILD  the reverse: exit 1 when none does
#   tools/check-failpoints.sh --if-changed BUILD
#       as without a switch, but passes at once when the files are those of its last pass:
#       the same names, sizes, inodes, modification and change times
#       ("BUILD/check-failpoints.stamp", written by a pass of this mode)
set -euo pipefail
mode=absent
case "${1:-}" in
    --present) mode=present; shift ;;
    --if-changed) mode=if-changed; shift ;;
esac
build="${1:?usage: check-failpoints.sh [--present | --if-changed] BUILD}"
stamp="$build/check-failpoints.stamp"

files=()
while IFS= read -r -d '' file; do
    files+=("$file")
done < <(find "$build" -type f \( -name 'karvex' -o -name 'karvex-*' -o -name 'libkarvex_*.a' -o -name 'liborv_*.a' \) \
    ! -name '*.txt' ! -name '*.cmake' -print0 | sort -z)

# What a pass is remembered by. The change time moves with every write, rename or touch, and a
# file replaced by another one has another inode, so no rebuild goes unseen.
listing() {
    if [ "${#files[@]}" -ne 0 ]; then stat -c '%n %s %i %y %z' -- "${files[@]}"; fi
}
# Taken before the check: a file rebuilt while it runs differs from the stamp at the next run.
checked="$(listing)"
if [ "$mode" = if-changed ] && [ -f "$stamp" ] && [ "$checked" = "$(cat "$stamp")" ]; then
    echo "check-failpoints: no kill points in $build (its programs unchanged since they were checked)"
    exit 0
fi

# Every kill point calls into FailPoints: a build without them has no symbol of it (file names
# in archives and debug information do not count). Mangled names hold the class as
# "10FailPoints", and one nm reads every file (each line begins with the file's name): reading
# them undemangled and without a process per file takes a fraction of the time.
found=()
if [ "${#files[@]}" -ne 0 ]; then
    mapfile -t found < <(nm -A -- "${files[@]}" 2>/dev/null | grep -F '10FailPoints' |
        awk -v list="$(printf '%s\n' "${files[@]}")" '
            BEGIN { count = split(list, file, "\n") }
            { for (i = 1; i <= count; i++) if (!(i in seen) && index($0, file[i] ":") == 1) { seen[i]; print file[i] } }')
fi
if [ "$mode" = present ]; then
    if [ "${#found[@]}" -eq 0 ]; then
        echo "check-failpoints: no kill points in $build, though it was built with them" >&2
        exit 1
    fi
    exit 0
fi
if [ "${#found[@]}" -ne 0 ]; then
    rm -f "$stamp"
    printf 'check-failpoints: kill points in a build without them: %s\n' "${found[@]}" >&2
    exit 1
fi
if [ "$mode" = if-changed ]; then
    printf '%s\n' "$checked" > "$stamp.tmp"
    mv -f "$stamp.tmp" "$stamp"
fi
echo "check-failpoints: no kill points in $build"
