#!/usr/bin/env bash
# Benchmarks against reference tools timed in the same run, printed as ratios
# (ours / reference; above 1 is faster).
# Usage: bench/run.sh [crypto checked_read bus tar copy ini control update plan freed ...]   (no name: every benchmark)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KARVEX_BENCH_BUILD_DIR:-$root/build-bench}"
# shellcheck source=sim/demo-lib.sh
source "$root/sim/demo-lib.sh"
# shellcheck source=bench/cores-lib.sh
source "$root/bench/cores-lib.sh"

build_benchmarks() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_SANITIZE=OFF \
        -DKARVEX_TESTS=OFF > /dev/null
    cmake --build "$build" -j "$(nproc)" --target "$@" > /dev/null
}

# Best wall time of several runs of a command, in seconds. With --fresh OUT, OUT is emptied
# (untimed) before each run, for a command that writes into it, and removed after the last.
best_time() {
    local runs=$1 out=""
    shift
    if [ "$1" = --fresh ]; then
        out=$2
        shift 2
    fi
    local best="" start end t
    for ((i = 0; i < runs; i++)); do
        if [ -n "$out" ]; then
            rm -rf "$out"
            mkdir -p "$out"
            sync
        fi
        start=$EPOCHREALTIME
        "$@" > /dev/null
        end=$EPOCHREALTIME
        t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    if [ -n "$out" ]; then rm -rf "$out"; fi
    echo "$best"
}


# Busy processes beside a benchmark: each keeps one processor's worth of work waiting on the
# cores it is pinned to, as navigation or media do on a head unit. They are stopped when the
# script ends, also on an error or Ctrl-C.
busy_pids=()
start_busy() {
    local cores=$1 count=$2 n
    for ((n = 0; n < count; n++)); do
        taskset -c "$cores" bash -c 'while :; do :; done' &
        busy_pids+=("$!")
    done
}
stop_busy() {
    local pid
    for pid in "${busy_pids[@]}"; do
        stop_process "$pid"
    done
    busy_pids=()
}
trap stop_busy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mibps() { awk -v t="$1" 'BEGIN { printf "%.0f", 256 / t }'; }
# Bytes per second of `openssl speed -evp ALGORITHM` on 16 KiB blocks (it prints kB/s).
openssl_speed() {
    openssl speed -seconds 2 -bytes 16384 -evp "$1" 2> /dev/null |
        awk -v a="$1" '$1 == a { v = $NF; sub(/k$/, "", v); printf "%.0f", v * 1000 }'
}

bench_crypto() {
    build_benchmarks karvex_crypto_bench
    local tool="$build/bench/karvex_crypto_bench"
    local dir
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' RETURN

    echo "== crypto: hashing a 256 MiB file (best of 5 runs, file in the page cache)"
    head -c $((256 * 1024 * 1024)) /dev/urandom > "$dir/data"
    cat "$dir/data" > /dev/null
    local ours_sha1 ours_rmd sha1sum_out openssl_sha1 openssl_rmd
    [ "$("$tool" hash sha1 "$dir/data" | cut -d' ' -f1)" = "$(sha1sum "$dir/data" | cut -d' ' -f1)" ] ||
        { echo "SHA-1 digests differ"; return 1; }
    [ "$("$tool" hash ripemd160 "$dir/data" | cut -d' ' -f1)" = \
        "$(openssl dgst -ripemd160 -r "$dir/data" | cut -d' ' -f1)" ] ||
        { echo "RIPEMD-160 digests differ"; return 1; }
    ours_sha1=$(best_time 5 "$tool" hash sha1 "$dir/data")
    sha1sum_out=$(best_time 5 sha1sum "$dir/data")
    openssl_sha1=$(best_time 5 openssl dgst -sha1 "$dir/data")
    ours_rmd=$(best_time 5 "$tool" hash ripemd160 "$dir/data")
    openssl_rmd=$(best_time 5 openssl dgst -ripemd160 "$dir/data")
    printf '%-34s %8s %10s\n' "" "seconds" "MiB/s"
    printf '%-34s %8.3f %10s\n' "karvex SHA-1" "$ours_sha1" "$(mibps "$ours_sha1")"
    printf '%-34s %8.3f %10s\n' "sha1sum" "$sha1sum_out" "$(mibps "$sha1sum_out")"
    printf '%-34s %8.3f %10s\n' "openssl dgst -sha1" "$openssl_sha1" "$(mibps "$openssl_sha1")"
    printf '%-34s %8.3f %10s\n' "karvex RIPEMD-160" "$ours_rmd" "$(mibps "$ours_rmd")"
    printf '%-34s %8.3f %10s\n' "openssl dgst -ripemd160" "$openssl_rmd" "$(mibps "$openssl_rmd")"

    echo "== crypto: hashing 16 KiB blocks in memory for 2 s"
    local mem_ours_sha1 mem_openssl_sha1 mem_ours_rmd mem_openssl_rmd
    mem_ours_sha1=$("$tool" speed sha1 2)
    mem_openssl_sha1=$(openssl_speed sha1)
    mem_ours_rmd=$("$tool" speed ripemd160 2)
    mem_openssl_rmd=$(openssl_speed ripemd160)
    printf '%-34s %10s\n' "" "MiB/s"
    printf '%-34s %10s\n' "karvex SHA-1" "$((mem_ours_sha1 / 1048576))"
    printf '%-34s %10s\n' "openssl speed -evp sha1" "$((mem_openssl_sha1 / 1048576))"
    printf '%-34s %10s\n' "karvex RIPEMD-160" "$((mem_ours_rmd / 1048576))"
    printf '%-34s %10s\n' "openssl speed -evp ripemd160" "$((mem_openssl_rmd / 1048576))"

    echo "== crypto: RSA-1024 signature verification (PKCS#1 v1.5, e = 65537)"
    openssl genrsa -out "$dir/key.pem" 1024 2> /dev/null
    echo "signed text" > "$dir/text"
    openssl dgst -sha1 -binary "$dir/text" > "$dir/digest"
    openssl dgst -sha1 -sign "$dir/key.pem" -out "$dir/signature" "$dir/text"
    local modulus ours_rsa openssl_rsa
    modulus=$(openssl rsa -in "$dir/key.pem" -noout -modulus | cut -d= -f2)
    ours_rsa=$("$tool" rsa-verify "$modulus" 010001 "$dir/digest" "$dir/signature" 2)
    openssl_rsa=$(openssl speed -seconds 2 rsa1024 2> /dev/null | awk '/^rsa 1024 bits/ { print $NF }')
    printf '%-34s %12s\n' "" "verify/s"
    printf '%-34s %12s\n' "karvex verifySignature" "$ours_rsa"
    printf '%-34s %12s\n' "openssl speed rsa1024" "$openssl_rsa"

    echo "== crypto: ratios (karvex / reference throughput)"
    echo "SHA-1      vs openssl dgst -sha1      $(ratio "$openssl_sha1" "$ours_sha1")"
    echo "SHA-1      vs sha1sum                 $(ratio "$sha1sum_out" "$ours_sha1")"
    echo "RIPEMD-160 vs openssl dgst -ripemd160 $(ratio "$openssl_rmd" "$ours_rmd")"
    echo "SHA-1      vs openssl speed (memory)  $(ratio "$mem_ours_sha1" "$mem_openssl_sha1")"
    echo "RIPEMD-160 vs openssl speed (memory)  $(ratio "$mem_ours_rmd" "$mem_openssl_rmd")"
    echo "RSA-1024 verify vs openssl speed      $(ratio "$ours_rsa" "$openssl_rsa")"
}

bench_checked_read() {
    build_benchmarks karvex_checked_read_bench
    echo "== checked read: a 256 MiB file read and checked block by block (CheckReadData)"
    "$build/bench/karvex_checked_read_bench" 256
}

# Best of RUNS runs of a bus benchmark command: the least latency_us and the most
# throughput_eps it printed (the machine is shared; the best run shows what the code costs).
best_bus_run() {
    local runs=$1 best_latency="" best_rate="" result latency rate
    shift
    for ((i = 0; i < runs; i++)); do
        result=$("$@")
        latency=$(awk '$1 == "latency_us" { print $2 }' <<< "$result")
        rate=$(awk '$1 == "throughput_eps" { print $2 }' <<< "$result")
        if [ -z "$best_latency" ] || awk -v a="$latency" -v b="$best_latency" 'BEGIN { exit !(a < b) }'; then
            best_latency=$latency
        fi
        if [ -n "$rate" ] && { [ -z "$best_rate" ] || awk -v a="$rate" -v b="$best_rate" 'BEGIN { exit !(a > b) }'; }; then
            best_rate=$rate
        fi
    done
    echo "$best_latency ${best_rate:--}"
}

# Sets best to "LATENCY RATE", the best figures of one path of bench_bus (RUN: tcp, qnx, rawtcp,
# rawqnx, unix, call, handoff or cvhandoff), with its processes started through the command
# PREFIX given after RUN (e.g. taskset -c 6,7; none: as they are). Uses bench_bus's tool, dir,
# tcp_url and echo_pid.
bus_path() {
    local run=$1 url="" mode=""
    shift
    case $run in
        *tcp) url=$tcp_url ;;
        *qnx) url="LOCAL" ;;
    esac
    case $run in
        unix | call | handoff | cvhandoff) best=$(best_bus_run 3 "$@" "$tool" "$run" 2) ;;
        *)
            case $run in raw*) mode=raw ;; esac
            "$@" "$tool" "${mode}echo" "$url" > "$dir/echo.out" &
            echo_pid=$!
            wait_line "$dir/echo.out" ready > /dev/null
            best=$(best_bus_run 3 "$@" "$tool" "${mode}drive" "$url" 2)
            stop_process "$echo_pid"
            echo_pid=""
            ;;
    esac
}

bench_bus() {
    build_benchmarks karvex_bus_bench karvex-busmgr
    local tool="$build/bench/karvex_bus_bench"
    local dir manager_pid="" echo_pid=""
    dir=$(mktemp -d)
    # The echo client ends before the manager, so it never sees the bus go away.
    # shellcheck disable=SC2064
    trap "stop_process \"\$echo_pid\"; stop_process \"\$manager_pid\"; rm -rf '$dir'" RETURN
    local -x ORV_IPC_DIR="$dir/ipc"
    local bus_ready tcp_url
    start_bus_manager "$build" "$dir"

    echo "== bus: 12-byte events between two processes through karvex-busmgr (best of 3 runs of 2 s; round trips are medians)"
    printf '%-52s %14s %16s\n' "" "round trip us" "events/s (32)"
    local run best
    local -A latencies rates
    local -A labels=(
        [tcp]="bus clients over TCP"
        [qnx]="bus clients over native messages"
        [rawtcp]="raw frames over TCP (no bus client)"
        [rawqnx]="raw native requests (no bus client)"
        [unix]="bare Unix socket pair ping-pong"
        [call]="one native call, server answers at once"
        [handoff]="two threads waking each other (pipe semaphore)"
        [cvhandoff]="the same through a condition variable (futex)"
    )
    for run in tcp qnx rawtcp rawqnx unix call handoff cvhandoff; do
        bus_path "$run"
        latencies[$run]=${best% *}
        rates[$run]=${best#* }
        printf '%-52s %14s %16s\n' "${labels[$run]}" "${latencies[$run]}" "${rates[$run]}"
    done

    # Over TCP a round trip crosses four sockets (two into the manager, two out) and two
    # passes of the manager's loop; in each bus client the receive thread hands the frame to
    # the queue thread, whose receiver sends the answer, which the send thread writes: four
    # thread hand-overs. Over native messages the round trip is two sends to the manager and
    # two held receive requests answered, with two hand-overs from a receive thread to a
    # queue thread.
    echo "== bus: where a round trip goes (us; medians)"
    awk -v u="${latencies[unix]}" -v raw="${latencies[rawtcp]}" -v all="${latencies[tcp]}" -v h="${latencies[handoff]}" 'BEGIN {
        printf "TCP:    4 socket hops %6.1f | manager, 2 passes %6.1f | bus clients %6.1f (4 thread hand-overs, %4.1f each alone) | total %6.1f\n",
            2 * u, raw - 2 * u, all - raw, h / 2, all }'
    awk -v c="${latencies[call]}" -v raw="${latencies[rawqnx]}" -v all="${latencies[qnx]}" -v h="${latencies[handoff]}" 'BEGIN {
        printf "native: 4 socket hops %6.1f | manager, 2 passes %6.1f | bus clients %6.1f (2 thread hand-overs, %4.1f each alone) | total %6.1f\n",
            2 * c, raw - 2 * c, all - raw, h / 2, all }'

    echo "== bus: ratios to the Unix socket pair (goal: round trip at most 4 times; throughput at least 0.5 TCP, 0.25 native)"
    printf '%-52s %s\n' "TCP round trip, times the pair's" "$(ratio "${latencies[tcp]}" "${latencies[unix]}")"
    printf '%-52s %s\n' "TCP throughput, 32 in flight, share of the pair's" "$(ratio "${rates[tcp]}" "${rates[unix]}")"
    printf '%-52s %s\n' "native round trip, times the pair's" "$(ratio "${latencies[qnx]}" "${latencies[unix]}")"
    printf '%-52s %s\n' "native throughput, 32 in flight, share of the pair's" "$(ratio "${rates[qnx]}" "${rates[unix]}")"

    # Under load: the manager, both clients (or both ends of the pair) and four busy processes
    # on the same two cores.
    local cores
    cores=$(two_cores)
    if [ -z "$cores" ]; then
        echo "== bus: under load skipped: fewer than two processors to run on"
        return 0
    fi
    taskset -a -p -c "$cores" "$manager_pid" > /dev/null
    start_busy "$cores" 4
    echo "== bus: the same on two cores ($cores) with four busy processes pinned beside them (best of 3 runs of 2 s)"
    printf '%-52s %14s %16s\n' "" "round trip us" "events/s (32)"
    local -A loaded_latencies loaded_rates
    for run in tcp qnx unix; do
        bus_path "$run" taskset -c "$cores"
        loaded_latencies[$run]=${best% *}
        loaded_rates[$run]=${best#* }
        printf '%-52s %14s %16s\n' "${labels[$run]}" "${loaded_latencies[$run]}" "${loaded_rates[$run]}"
    done
    stop_busy
    echo "== bus: ratios under that load to the pair under the same load"
    printf '%-52s %s\n' "TCP round trip, times the pair's" \
        "$(ratio "${loaded_latencies[tcp]}" "${loaded_latencies[unix]}")"
    printf '%-52s %s\n' "TCP throughput, 32 in flight, share of the pair's" \
        "$(ratio "${loaded_rates[tcp]}" "${loaded_rates[unix]}")"
    printf '%-52s %s\n' "native round trip, times the pair's" \
        "$(ratio "${loaded_latencies[qnx]}" "${loaded_latencies[unix]}")"
    printf '%-52s %s\n' "native throughput, 32 in flight, share of the pair's" \
        "$(ratio "${loaded_rates[qnx]}" "${loaded_rates[unix]}")"
}

# Copy, sync, then hash every copied file: what a checked copy step does (its files durable), from
# separate tools.
copy_then_hash() {
    cp -r "$1/." "$2" && sync && find "$2" -type f -print0 | xargs -0 sha1sum > /dev/null
}

# GNU tar, then sync: the extraction step makes its entries durable too.
tar_then_sync() {
    tar "$@" && sync
}

# The floor of a row, timed in the same run: the files below SRC written once into OUT (emptied
# before each run) and synced once, and with "hash" every byte hashed once in memory
# (karvex_files_bench floor). Prints "WRITE_SYNC HASH", the best of RUNS runs of each part (HASH 0
# without hash).
best_floor() {
    local runs=$1 tool=$2 src=$3 out=$4 hash=${5:-} best_write="" best_hash="" result w h
    for ((i = 0; i < runs; i++)); do
        rm -rf "$out"
        sync
        # shellcheck disable=SC2086
        result=$("$tool" floor "$src" "$out" $hash)
        w=$(awk '$1 == "write_sync" { print $2 }' <<< "$result")
        h=$(awk '$1 == "hash" { print $2 }' <<< "$result")
        if [ -z "$best_write" ] || awk -v t="$w" -v b="$best_write" 'BEGIN { exit !(t < b) }'; then best_write=$w; fi
        if [ -n "$h" ] && { [ -z "$best_hash" ] || awk -v t="$h" -v b="$best_hash" 'BEGIN { exit !(t < b) }'; }; then
            best_hash=$h
        fi
    done
    rm -rf "$out"
    echo "$best_write ${best_hash:-0}"
}

sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a + b }'; }

bench_tar() {
    build_benchmarks karvex_files_bench
    local tool="$build/bench/karvex_files_bench"
    local dir shm=""
    dir=$(mktemp -d)
    trap 'rm -rf "$dir" "$shm"' RETURN

    echo "== tar: extracting a 200 MiB ustar tree and syncing it (best of 3 runs, archive in the page cache)"
    "$tool" generate "$dir/tree" 200
    rm "$dir/tree/hashes.txt"
    tar --format=ustar -cf "$dir/tree.tar" -C "$dir/tree" .
    gzip -1 -c "$dir/tree.tar" > "$dir/tree.tar.gz"
    mkdir "$dir/gnu" "$dir/ours"
    tar -xf "$dir/tree.tar" -C "$dir/gnu"
    "$tool" extract "$dir/tree.tar.gz" "$dir/ours"
    diff -r "$dir/gnu" "$dir/ours" > /dev/null || { echo "extracted trees differ"; return 1; }
    rm -rf "$dir/gnu" "$dir/ours"
    cat "$dir/tree.tar" "$dir/tree.tar.gz" > /dev/null
    find "$dir/tree" -type f -exec cat {} + > /dev/null

    local ours_tar gnu_tar ours_gz gnu_gz floor inflate floor_tar floor_gz
    ours_tar=$(best_time 3 --fresh "$dir/out" "$tool" extract "$dir/tree.tar" "$dir/out")
    gnu_tar=$(best_time 3 --fresh "$dir/out" tar_then_sync -xf "$dir/tree.tar" -C "$dir/out")
    ours_gz=$(best_time 3 --fresh "$dir/out" "$tool" extract "$dir/tree.tar.gz" "$dir/out")
    gnu_gz=$(best_time 3 --fresh "$dir/out" tar_then_sync -xzf "$dir/tree.tar.gz" -C "$dir/out")
    # The floor: the archive's files written once and synced once; for .tar.gz also inflated once.
    floor=$(best_floor 3 "$tool" "$dir/tree" "$dir/out")
    floor_tar=${floor% *}
    inflate=$(for ((i = 0; i < 3; i++)); do "$tool" inflate "$dir/tree.tar.gz"; done | awk '$1 == "inflate" && (best == "" || $2 < best) { best = $2 } END { print best }')
    floor_gz=$(sum "$floor_tar" "$inflate")
    rm -rf "$dir/tree"
    printf '%-40s %8s\n' "" "seconds"
    printf '%-40s %8.3f\n' "karvex TarGzProcessor (.tar), sync" "$ours_tar"
    printf '%-40s %8.3f\n' "tar -xf, sync" "$gnu_tar"
    printf '%-40s %8.3f\n' "karvex TarGzProcessor (.tar.gz), sync" "$ours_gz"
    printf '%-40s %8.3f\n' "tar -xzf (gzip in its own process), sync" "$gnu_gz"
    printf '%-40s %8.3f\n' "floor: files written once, synced once" "$floor_tar"
    printf '%-40s %8.3f\n' "floor: inflated once in memory" "$inflate"
    echo "== tar: time ratios (karvex / GNU tar, both synced; goal: at most 0.5 .tar, 0.4 .tar.gz)"
    echo ".tar     $(ratio "$ours_tar" "$gnu_tar")"
    echo ".tar.gz  $(ratio "$ours_gz" "$gnu_gz")"
    echo "== tar: time ratios to the floor (.tar: written and synced; .tar.gz: that and inflated), karvex and GNU tar"
    echo ".tar     karvex $(ratio "$ours_tar" "$floor_tar")  tar -xf $(ratio "$gnu_tar" "$floor_tar")"
    echo ".tar.gz  karvex $(ratio "$ours_gz" "$floor_gz")  tar -xzf $(ratio "$gnu_gz" "$floor_gz")"

    # Many small entries, where what each entry costs shows rather than what each byte does; on
    # tmpfs, where no wait for the disk hides it (both sides still sync, as above: there it writes
    # nothing of theirs). The long names are 250 bytes for every file: a 100-byte leaf, the
    # longest step a ustar header holds, in a 74-byte folder in another.
    if [ "$(stat -f -c %T /dev/shm 2> /dev/null)" != tmpfs ]; then
        echo "== tar: small files skipped: /dev/shm is no tmpfs"
        return 0
    fi
    shm=$(mktemp -d /dev/shm/karvex-bench.XXXXXX)
    echo "== tar: extracting 20,000 files of 10 to 3,000 bytes in 100 folders (10 of 10) from a ustar archive on tmpfs"
    echo "   (/dev/shm), short names and 250-byte names, each side synced (best of 3 runs)"
    local names
    local -A ours_small gnu_small floor_small
    local -A name_bytes=([short]="" [long]=250)
    for names in short long; do
        # shellcheck disable=SC2086
        "$tool" small "$shm/tree" 20000 ${name_bytes[$names]}
        (cd "$shm/tree" && tar --format=ustar --sort=name -cf "$shm/$names.tar" -- *)
        mkdir "$shm/gnu" "$shm/ours"
        tar -xf "$shm/$names.tar" -C "$shm/gnu"
        "$tool" extract "$shm/$names.tar" "$shm/ours"
        diff -r "$shm/gnu" "$shm/ours" > /dev/null || { echo "extracted trees differ ($names names)"; return 1; }
        rm -rf "$shm/gnu" "$shm/ours"
        ours_small[$names]=$(best_time 3 --fresh "$shm/out" "$tool" extract "$shm/$names.tar" "$shm/out")
        gnu_small[$names]=$(best_time 3 --fresh "$shm/out" tar_then_sync -xf "$shm/$names.tar" -C "$shm/out")
        floor=$(best_floor 3 "$tool" "$shm/tree" "$shm/out")
        floor_small[$names]=${floor% *}
        rm -rf "$shm/tree" "$shm/$names.tar"
    done
    printf '%-34s %8s\n' "" "seconds"
    printf '%-34s %8.3f\n' "karvex, short names" "${ours_small[short]}"
    printf '%-34s %8.3f\n' "tar -xf, sync, short names" "${gnu_small[short]}"
    printf '%-34s %8.3f\n' "karvex, 250-byte names" "${ours_small[long]}"
    printf '%-34s %8.3f\n' "tar -xf, sync, 250-byte names" "${gnu_small[long]}"
    printf '%-34s %8.3f\n' "floor, short names" "${floor_small[short]}"
    printf '%-34s %8.3f\n' "floor, 250-byte names" "${floor_small[long]}"
    echo "== tar: small files, time ratios (karvex / GNU tar, both synced; goal: at most 0.6)"
    echo "short names      $(ratio "${ours_small[short]}" "${gnu_small[short]}")"
    echo "250-byte names   $(ratio "${ours_small[long]}" "${gnu_small[long]}")"
    echo "== tar: small files, time ratios to the floor (each file written once, one sync), karvex and GNU tar"
    echo "short names      karvex $(ratio "${ours_small[short]}" "${floor_small[short]}")  tar -xf $(ratio "${gnu_small[short]}" "${floor_small[short]}")"
    echo "250-byte names   karvex $(ratio "${ours_small[long]}" "${floor_small[long]}")  tar -xf $(ratio "${gnu_small[long]}" "${floor_small[long]}")"
}

bench_copy() {
    build_benchmarks karvex_files_bench
    local tool="$build/bench/karvex_files_bench"
    local dir
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' RETURN

    echo "== copy: checked copy of a 200 MiB folder listed in hashes.txt, synced (best of 5 runs, source in the page cache)"
    "$tool" generate "$dir/tree" 200
    find "$dir/tree" -type f -exec cat {} + > /dev/null
    local type
    for type in CheckReadData CheckWrittenData; do
        "$tool" copy "$dir/tree" "$dir/check" "$type"
        diff -r -x hashes.txt "$dir/tree" "$dir/check" > /dev/null || { echo "copied trees differ ($type)"; return 1; }
        rm -rf "$dir/check"
    done

    local ours_read ours_written reference floor floor_write floor_hash floor_all
    ours_read=$(best_time 5 --fresh "$dir/out" "$tool" copy "$dir/tree" "$dir/out" CheckReadData)
    ours_written=$(best_time 5 --fresh "$dir/out" "$tool" copy "$dir/tree" "$dir/out" CheckWrittenData)
    reference=$(best_time 5 --fresh "$dir/out" copy_then_hash "$dir/tree" "$dir/out")
    floor=$(best_floor 5 "$tool" "$dir/tree" "$dir/out" hash)
    floor_write=${floor% *}
    floor_hash=${floor#* }
    floor_all=$(sum "$floor_write" "$floor_hash")
    printf '%-34s %8s\n' "" "seconds"
    printf '%-34s %8.3f\n' "karvex copyHashDir CheckReadData" "$ours_read"
    printf '%-34s %8.3f\n' "karvex copyHashDir CheckWrittenData" "$ours_written"
    printf '%-34s %8.3f\n' "cp -r, sync, sha1sum of every file" "$reference"
    printf '%-34s %8.3f\n' "floor: written once, synced once" "$floor_write"
    printf '%-34s %8.3f\n' "floor: hashed once in memory" "$floor_hash"
    echo "== copy: time ratios (karvex, synced / cp -r + sync + sha1sum; goal: at most 0.5)"
    echo "CheckReadData     $(ratio "$ours_read" "$reference")"
    echo "CheckWrittenData  $(ratio "$ours_written" "$reference")"
    echo "== copy: time ratios to the floor (written, synced and hashed once: $(printf '%.3f' "$floor_all") s), karvex and the reference"
    echo "CheckReadData     $(ratio "$ours_read" "$floor_all")"
    echo "CheckWrittenData  $(ratio "$ours_written" "$floor_all")"
    echo "cp, sync, sha1sum $(ratio "$reference" "$floor_all")"
}

bench_ini() {
    build_benchmarks karvex_ini_bench
    echo "== ini: a description of 20000 sections loaded into the lookup model (best of 5 loads)"
    "$build/bench/karvex_ini_bench" 20000
}

bench_control() {
    build_benchmarks karvex_control_bench karvex-unitroot
    # On a throw-away unit root: the leftovers go through the service's own journal file.
    "$build/sim/unitroot/karvex-unitroot" --fresh --ro "$build" -- "$build/bench/karvex_control_bench"
}

# One line of karvex-sim --bench output: the value of "bench NAME VALUE".
bench_value() { awk -v n="$2" '$1 == "bench" && $2 == n { print $3 }' <<< "$1"; }

# Wall time in seconds of one whole update by karvex-sim (board variant 4: every device of it,
# the service's restarts and the unit's power-downs) pinned to CORES, its lines going to OUT.
# Fails, with the end of those lines, when the update fails.
timed_update() {
    local cores=$1 out=$2 start end
    start=$EPOCHREALTIME
    if ! taskset -c "$cores" "$build/sim/unit/karvex-sim" --variant 4 > "$out" 2>&1; then
        tail -20 "$out" >&2
        echo "update: the simulated unit's update on cores $cores failed" >&2
        return 1
    fi
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

bench_update() {
    build_benchmarks karvex karvex-sim karvex-unitroot karvex-busmgr karvex-persmaster karvex-gpiosrv \
        karvex-logsrv karvex-trustedsvc karvex-agent karvex-mediasvc karvex-powerc karvex-cocontroller \
        karvex-display karvex-radio karvex-wireless karvex-mostsim karvex_files_bench
    echo "== update: a whole service update on the simulated unit (the unit's files and NOR flash, one"
    echo "   device of the other processor) against cp -r of the release, sync and sha1sum of every copied file"
    printf '%-10s %12s %10s %10s %15s %10s %8s %14s\n' "payload" "release MiB" "update s" "MiB/s" \
        "cp+sync+sha1 s" "MiB/s" "ratio" "peak RSS MiB"
    local size out bytes update reference rss first_rss="" floor_write floor_hash floor_all="" floor_update=""
    for size in 10 1024; do
        if ! out=$("$build/sim/unit/karvex-sim" --bench --payload $((size * 1048576)) 2>&1); then
            echo "$out" | tail -20
            echo "update: the simulated unit's update of $size MiB failed"
            return 1
        fi
        bytes=$(bench_value "$out" release_bytes)
        update=$(bench_value "$out" update_seconds)
        reference=$(bench_value "$out" reference_seconds)
        rss=$(bench_value "$out" peak_rss_kib)
        floor_write=$(bench_value "$out" floor_write_sync)
        floor_hash=$(bench_value "$out" floor_hash)
        if [ -n "$floor_write" ] && [ -n "$floor_hash" ]; then
            floor_all=$(sum "$floor_write" "$floor_hash")
            floor_update=$update
        fi
        printf '%-10s %12.1f %10.3f %10.1f %15.3f %10.1f %8s %14.1f\n' "$size MiB" \
            "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$update" \
            "$(awk -v b="$bytes" -v t="$update" 'BEGIN { print b / 1048576 / t }')" "$reference" \
            "$(awk -v b="$bytes" -v t="$reference" 'BEGIN { print b / 1048576 / t }')" \
            "$(ratio "$reference" "$update")" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
        if [ -z "$first_rss" ]; then first_rss=$rss; fi
    done
    echo "== update: ratio = (cp -r + sync + sha1sum time) / update time (goal for 1 GiB: at least 2.0)"
    if [ -n "$floor_all" ]; then
        echo "== update: the floor of the 1 GiB release, timed in the same run: written once, synced once" \
            "($(printf '%.3f' "$floor_write") s),"
        echo "   hashed once in memory ($(printf '%.3f' "$floor_hash") s)"
        echo "update time / floor time (1 GiB): $(ratio "$floor_update" "$floor_all")"
    fi
    echo "peak resident memory of karvex, 1 GiB release minus 10 MiB release: $(awk -v a="$rss" -v b="$first_rss" \
        'BEGIN { printf "%.1f MiB", (a - b) / 1024 }')"

    # A head unit shares its processors (navigation, media and the HMI run beside an update):
    # with four busy processes on its two cores the update may at most lose their share.
    local cores
    cores=$(two_cores)
    if [ -z "$cores" ]; then
        echo "== update: under load skipped: fewer than two processors to run on"
        return 0
    fi
    echo "== update: the whole update (karvex-sim, board variant 4) on two cores ($cores), alone and with four"
    echo "   busy processes pinned beside it (best of 2 runs each, taken in turn)"
    local dir alone="" loaded="" t run
    dir=$(mktemp -d)
    # shellcheck disable=SC2064
    trap "rm -rf '$dir'" RETURN
    for ((run = 0; run < 2; run++)); do
        t=$(timed_update "$cores" "$dir/alone.out")
        if [ -z "$alone" ] || awk -v t="$t" -v b="$alone" 'BEGIN { exit !(t < b) }'; then alone=$t; fi
        start_busy "$cores" 4
        t=$(timed_update "$cores" "$dir/loaded.out")
        stop_busy
        if [ -z "$loaded" ] || awk -v t="$t" -v b="$loaded" 'BEGIN { exit !(t < b) }'; then loaded=$t; fi
    done
    printf '%-52s %10s\n' "" "seconds"
    printf '%-52s %10.1f\n' "alone on the two cores" "$alone"
    printf '%-52s %10.1f\n' "with four busy processes on the same cores" "$loaded"
    # Five runnable processes on two cores leave the update's one 2/5 of a core instead of a whole.
    echo "== update: time ratio, with busy processes / alone (goal: at most 1.5; 2.5 is the processor share it loses)"
    printf '%-52s %10s\n' "loaded / alone" "$(ratio "$loaded" "$alone")"
}

bench_plan() {
    build_benchmarks karvex_plan_bench
    "$build/bench/karvex_plan_bench"
}

# KARVEX_FREED_ARGS: the program's arguments (QUESTIONS [PROCESSES THREADS NAMESPACES [FILES COUNTS]]),
# for a smaller run first; none: its defaults.
bench_freed() {
    build_benchmarks karvex_freed_bench
    # shellcheck disable=SC2086
    "$build/bench/karvex_freed_bench" ${KARVEX_FREED_ARGS:-}
}

# Each benchmark is a function bench_NAME; with no name given, all of them run.
benchmarks=("$@")
if [ ${#benchmarks[@]} -eq 0 ]; then
    mapfile -t benchmarks < <(declare -F | awk '$3 ~ /^bench_/ { sub(/^bench_/, "", $3); print $3 }')
fi
for name in "${benchmarks[@]}"; do
    if ! declare -F "bench_$name" > /dev/null; then
        echo "unknown benchmark: $name" >&2
        exit 2
    fi
    "bench_$name"
done
