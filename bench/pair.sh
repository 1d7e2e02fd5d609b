#!/usr/bin/env bash
# The rows of `bench/run.sh copy tar update`, timed for this tree's build and for another build
# tree (an earlier commit's, built as run.sh builds it) in turn, in one run: in each round each row
# runs RUNS times per side in turn (this, the other, the other, this, this, the other, ...), and
# each side keeps its best. So whatever the machine does meanwhile (other programs, their disk
# writes) weighs on both sides alike, which two whole runs of run.sh minutes apart cannot show.
# Prints each row's seconds per side and their ratio (this / other; below 1: this is faster), and
# at the end the rows where this was not faster (for memory, where it took more). The update on
# two cores is one row, its time beside busy processes over its time alone (the share of the
# processors it keeps); its two times are also compared on their own, and where this took longer
# it says so apart.
# Usage: bench/pair.sh OTHER_BUILD_DIR [ROUNDS [RUNS]]   (ROUNDS 3 and RUNS 2 when not given; the
# other tree needs karvex_files_bench and the simulated unit's programs built)
#   KARVEX_PAIR_BUSY=N  N busy processes, on any processor, beside every row but the two on two
#                       cores (those bring four busy processes of their own): a machine loaded
#                       alike through the whole run, whose load writes nothing to the disk
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KARVEX_BENCH_BUILD_DIR:-$root/build-bench}"
other=${1:?usage: bench/pair.sh OTHER_BUILD_DIR [ROUNDS [RUNS]]}
other=$(cd "$other" && pwd)
rounds=${2:-3}
runs=${3:-2}
machine_busy=${KARVEX_PAIR_BUSY:-0}
[[ $rounds =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ && $machine_busy =~ ^[0-9]+$ ]] || {
    echo "pair.sh: ROUNDS and RUNS are counts from 1, KARVEX_PAIR_BUSY one from 0" >&2
    exit 2
}
# shellcheck source=sim/demo-lib.sh
source "$root/sim/demo-lib.sh"
# shellcheck source=bench/cores-lib.sh
source "$root/bench/cores-lib.sh"

for program in bench/karvex_files_bench sim/unit/karvex-sim; do
    [ -x "$other/$program" ] || { echo "pair.sh: $other/$program is not built" >&2; exit 2; }
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_SANITIZE=OFF \
    -DKARVEX_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target karvex_files_bench karvex karvex-sim karvex-unitroot karvex-busmgr \
    karvex-persmaster karvex-gpiosrv karvex-logsrv karvex-trustedsvc karvex-agent karvex-mediasvc karvex-powerc \
    karvex-cocontroller karvex-display karvex-radio karvex-wireless karvex-mostsim > /dev/null

busy_pids=()
machine_pids=()
dir=""
shm=""
cleanup() {
    local pid
    for pid in "${busy_pids[@]}" "${machine_pids[@]}"; do stop_process "$pid"; done
    rm -rf "$dir" "$shm"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
dir=$(mktemp -d)

cores=$(two_cores)

start_busy() {
    local n
    for ((n = 0; n < 4; n++)); do
        taskset -c "$cores" bash -c 'while :; do :; done' &
        busy_pids+=("$!")
    done
}
stop_busy() {
    local pid
    for pid in "${busy_pids[@]}"; do stop_process "$pid"; done
    busy_pids=()
}
# The machine's own load (KARVEX_PAIR_BUSY), on while a row runs that brings none of its own.
machine_load() {
    local pid n
    if [ "$1" = on ] && [ ${#machine_pids[@]} -eq 0 ]; then
        for ((n = 0; n < machine_busy; n++)); do
            bash -c 'while :; do :; done' &
            machine_pids+=("$!")
        done
    elif [ "$1" = off ]; then
        for pid in "${machine_pids[@]}"; do stop_process "$pid"; done
        machine_pids=()
    fi
}

seconds_since() { awk -v s="$1" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f", e - s }'; }
value_of() { awk -v n="$2" '$1 == "bench" && $2 == n { print $3 }' <<< "$1"; }

# One run of ROW by the build tree TREE; prints its figure: seconds, or for "memory" the peak
# resident KiB of the 1 GiB update minus the 10 MiB one's.
run_row() {
    local row=$1 tree=$2 start out small big
    local tool="$tree/bench/karvex_files_bench" sim="$tree/sim/unit/karvex-sim"
    case $row in
        copy-read | copy-written | tar | tar-gz | small-short | small-long)
            local target="$dir/out"
            case $row in small-*) target="$shm/out" ;; esac
            rm -rf "$target"
            mkdir -p "$target"
            # The input read once more, untimed: where the kernel pages out what was not read for a
            # while (a reclaim of cold pages), whichever side comes first in a round would otherwise
            # read it from the disk.
            case $row in
                copy-*) find "$dir/tree" -type f -exec cat {} + > /dev/null ;;
                tar) cat "$dir/tree.tar" > /dev/null ;;
                tar-gz) cat "$dir/tree.tar.gz" > /dev/null ;;
            esac
            sync
            start=$EPOCHREALTIME
            case $row in
                copy-read) "$tool" copy "$dir/tree" "$target" CheckReadData > /dev/null ;;
                copy-written) "$tool" copy "$dir/tree" "$target" CheckWrittenData > /dev/null ;;
                tar) "$tool" extract "$dir/tree.tar" "$target" > /dev/null ;;
                tar-gz) "$tool" extract "$dir/tree.tar.gz" "$target" > /dev/null ;;
                small-short) "$tool" extract "$shm/short.tar" "$target" > /dev/null ;;
                small-long) "$tool" extract "$shm/long.tar" "$target" > /dev/null ;;
            esac
            seconds_since "$start"
            rm -rf "$target"
            ;;
        update)
            out=$("$sim" --bench --payload $((1024 * 1048576)) 2>&1) || { echo "$out" | tail -20 >&2; return 1; }
            value_of "$out" update_seconds
            ;;
        memory)
            out=$("$sim" --bench --payload $((10 * 1048576)) 2>&1) || { echo "$out" | tail -20 >&2; return 1; }
            small=$(value_of "$out" peak_rss_kib)
            out=$("$sim" --bench --payload $((1024 * 1048576)) 2>&1) || { echo "$out" | tail -20 >&2; return 1; }
            big=$(value_of "$out" peak_rss_kib)
            echo $((big - small))
            ;;
        two-cores-alone | two-cores-loaded)
            if [ "$row" = two-cores-loaded ]; then start_busy; fi
            start=$EPOCHREALTIME
            if ! taskset -c "$cores" "$sim" --variant 4 > "$dir/update.out" 2>&1; then
                stop_busy
                tail -20 "$dir/update.out" >&2
                return 1
            fi
            seconds_since "$start"
            stop_busy
            ;;
    esac
}

least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

echo "== the source tree (200 MiB), its archives and the small-entry archives (untimed)"
"$build/bench/karvex_files_bench" generate "$dir/tree" 200
tar --format=ustar -cf "$dir/tree.tar" -C "$dir/tree" --exclude=./hashes.txt .
gzip -1 -c "$dir/tree.tar" > "$dir/tree.tar.gz"
rows=(copy-read copy-written tar tar-gz)
if [ "$(stat -f -c %T /dev/shm 2> /dev/null)" = tmpfs ]; then
    shm=$(mktemp -d /dev/shm/karvex-pair.XXXXXX)
    "$build/bench/karvex_files_bench" small "$shm/tree" 20000
    (cd "$shm/tree" && tar --format=ustar --sort=name -cf "$shm/short.tar" -- *)
    rm -rf "$shm/tree"
    "$build/bench/karvex_files_bench" small "$shm/tree" 20000 250
    (cd "$shm/tree" && tar --format=ustar --sort=name -cf "$shm/long.tar" -- *)
    rm -rf "$shm/tree"
    rows+=(small-short small-long)
fi
rows+=(update memory)
if [ -n "$cores" ]; then rows+=(two-cores-alone two-cores-loaded); fi
find "$dir/tree" -type f -exec cat {} + > /dev/null

declare -A slower=() longer=()
echo "== this: $build"
echo "== other: $other"
echo "== $rounds round(s), each row $runs run(s) per side in each, the best of them kept;" \
    "$machine_busy busy process(es) beside every row but the two on two cores"
# Whether this did worse than the other on the row: more memory; otherwise not less time.
worse() {
    awk -v a="$1" -v b="$2" -v r="$3" 'BEGIN { exit !(r == "memory" ? a > b : a >= b) }'
}
for ((round = 1; round <= rounds; round++)); do
    echo "== round $round of $rounds, $(date +%T), load $(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%-20s %10s %10s %12s\n' "row" "this" "other" "this/other"
    declare -A mine=() theirs=()
    for row in "${rows[@]}"; do
        case $row in two-cores-*) machine_load off ;; *) machine_load on ;; esac
        mine[$row]=""
        theirs[$row]=""
        for ((run = 0; run < runs; run++)); do
            if ((run % 2 == 0)); then sides=("$build" "$other"); else sides=("$other" "$build"); fi
            for side in "${sides[@]}"; do
                figure=$(run_row "$row" "$side")
                if [ "$side" = "$build" ]; then
                    mine[$row]=$(least "${mine[$row]:-$figure}" "$figure")
                else
                    theirs[$row]=$(least "${theirs[$row]:-$figure}" "$figure")
                fi
            done
        done
        ratio=$(awk -v a="${mine[$row]}" -v b="${theirs[$row]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        printf '%-20s %10s %10s %12s\n' "$row" "${mine[$row]}" "${theirs[$row]}" "$ratio"
        case $row in
            two-cores-*) if worse "${mine[$row]}" "${theirs[$row]}" "$row"; then longer[$row]="${longer[$row]:-} $round"; fi ;;
            *) if worse "${mine[$row]}" "${theirs[$row]}" "$row"; then slower[$row]="${slower[$row]:-} $round"; fi ;;
        esac
    done
    if [ -n "$cores" ]; then
        loaded_mine=$(awk -v l="${mine[two-cores-loaded]}" -v a="${mine[two-cores-alone]}" 'BEGIN { printf "%.3f", l / a }')
        loaded_theirs=$(awk -v l="${theirs[two-cores-loaded]}" -v a="${theirs[two-cores-alone]}" 'BEGIN { printf "%.3f", l / a }')
        ratio=$(awk -v a="$loaded_mine" -v b="$loaded_theirs" 'BEGIN { printf "%.2f", a / b }')
        printf '%-20s %10s %10s %12s\n' "loaded / alone" "$loaded_mine" "$loaded_theirs" "$ratio"
        if worse "$loaded_mine" "$loaded_theirs" two-cores; then
            key="two cores, loaded / alone"
            slower[$key]="${slower[$key]:-} $round"
        fi
    fi
done
echo "== end, $(date +%T), load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ ${#slower[@]} -eq 0 ]; then
    echo "this was faster in every row of every round"
else
    for row in "${!slower[@]}"; do echo "this was not faster: $row in round(s)${slower[$row]}"; done
fi
for row in "${!longer[@]}"; do echo "on two cores, this took no less time: $row in round(s)${longer[$row]}"; done
