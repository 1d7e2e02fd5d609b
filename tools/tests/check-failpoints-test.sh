#!/usr/bin/env bash
# tools/check-failpoints.sh --if-changed on a small tree of real archives: it reads the files
# again (counted through an nm that logs each file it reads) whenever one of them changed, and
# never passes a tree that holds kill points.
#   check-failpoints-test.sh CLEAN_ARCHIVE ARCHIVE_WITH_KILL_POINTS
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../check-failpoints.sh"
clean="$(realpath "${1:?usage: check-failpoints-test.sh CLEAN_ARCHIVE ARCHIVE_WITH_KILL_POINTS}")"
points="$(realpath "${2:?usage: check-failpoints-test.sh CLEAN_ARCHIVE ARCHIVE_WITH_KILL_POINTS}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build/lib" "$work/build/sim" "$work/objects"
# Small archives of one member each keep every read short: the first member of the clean
# archive, and a member of the other that calls into the kill points.
member="$(nm -A "$points" 2>/dev/null | awk -F: '/10FailPoints/ && !found { print $2; found = 1 }')"
(cd "$work/objects" && ar x "$clean" "$(ar t "$clean" | sed -n 1p)" && ar rc ../clean.a ./*.o && rm ./*.o &&
    ar x "$points" "$member" && ar rc ../points.a "$member")
clean="$work/clean.a"
points="$work/points.a"
real_nm="$(command -v nm)"
# Logs each file it is given, one a line.
printf '#!/bin/sh\nfor a; do case "$a" in -*) ;; *) echo "$a" >> "%s" ;; esac; done\nexec "%s" "$@"\n' \
    "$work/nm.log" "$real_nm" > "$work/bin/nm"
chmod +x "$work/bin/nm"
cp "$clean" "$work/build/lib/libkarvex_one.a"
cp "$clean" "$work/build/sim/karvex-two"
failures=0

# Runs the check and compares its exit code and the number of files nm read with the expected.
expect() {
    local what="$1" code="$2" reads="$3" got=0
    : > "$work/nm.log"
    PATH="$work/bin:$PATH" bash "$check" --if-changed "$work/build" > "$work/out.txt" 2>&1 || got=$?
    local read_count
    read_count="$(wc -l < "$work/nm.log")"
    if [ "$got" != "$code" ] || [ "$read_count" != "$reads" ]; then
        echo "FAILED: $what: exit $got (expected $code), $read_count files read (expected $reads)"
        cat "$work/out.txt"
        failures=$((failures + 1))
    else
        echo "ok: $what"
    fi
}

expect "the first run reads every file" 0 2
expect "an unchanged tree is not read again" 0 0
cp "$points" "$work/build/lib/libkarvex_one.a"
expect "a file rebuilt with kill points is read and fails" 1 2
grep -q "kill points in a build without them: $work/build/lib/libkarvex_one.a" "$work/out.txt" ||
    { echo "FAILED: the file with kill points is not named"; failures=$((failures + 1)); }
expect "a failed tree is read again" 1 2
cp "$clean" "$work/build/lib/libkarvex_one.a"
expect "the file rebuilt without them passes" 0 2
expect "and then is not read again" 0 0
touch "$work/build/sim/karvex-two"
expect "a file only touched is read again" 0 2
cp "$clean" "$work/build/sim/karvex-three"
expect "a new file is read" 0 3
rm "$work/build/sim/karvex-three"
expect "a removed file is noticed" 0 2
# Without the switch, and with --present, every run reads every file, as before.
: > "$work/nm.log"
PATH="$work/bin:$PATH" bash "$check" "$work/build" > /dev/null
[ "$(wc -l < "$work/nm.log")" = 2 ] || { echo "FAILED: the plain check skipped files"; failures=$((failures + 1)); }
cp "$points" "$work/build/sim/karvex-two"
PATH="$work/bin:$PATH" bash "$check" --present "$work/build" > /dev/null ||
    { echo "FAILED: --present did not find the kill points"; failures=$((failures + 1)); }
# Every file that holds them is named, and only those.
cp "$points" "$work/build/lib/libkarvex_one.a"
cp "$clean" "$work/build/sim/karvex-three"
bash "$check" "$work/build" 2> "$work/out.txt" && failures=$((failures + 1))
for file in lib/libkarvex_one.a sim/karvex-two; do
    grep -qF "$work/build/$file" "$work/out.txt" || { echo "FAILED: $file not named"; failures=$((failures + 1)); }
done
if grep -qF karvex-three "$work/out.txt"; then echo "FAILED: a clean file named"; failures=$((failures + 1)); fi
exit $((failures != 0))
