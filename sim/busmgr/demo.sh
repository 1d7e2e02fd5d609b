#!/usr/bin/env bash
# Starts the stand-in event-bus manager and lets two bus clients exchange an event through
# it: ANSWERER, over TCP, waits for a text event 0x08200001 and answers with 0x08200002;
# ASKER, over native messages, sends "hello" and prints the answer. Prints the manager's
# and both clients' lines.
# Usage: sim/busmgr/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
manager_bin="$build/sim/busmgr/karvex-busmgr"
client_bin="$build/sim/busmgr/karvex-busclient"
dir=$(mktemp -d)
manager_pid=""
answerer_pid=""

stop_process() {
    if [ -n "$1" ]; then
        kill "$1" 2> /dev/null || true
        wait "$1" 2> /dev/null || true
    fi
}
# The clients end before the manager, so neither sees the bus go away.
trap 'stop_process "$answerer_pid"; stop_process "$manager_pid"; rm -rf "$dir"' EXIT

# Waits up to 10 s for a line starting with PREFIX in FILE and prints that line.
wait_line() {
    local file=$1 prefix=$2 line
    for ((i = 0; i < 200; i++)); do
        line=$(grep -m1 "^$prefix" "$file" 2> /dev/null || true)
        if [ -n "$line" ]; then
            echo "$line"
            return 0
        fi
        sleep 0.05
    done
    echo "demo: no '$prefix' from ${file##*/}" >&2
    return 1
}

# A free loopback port and a private channel directory, so the demo runs beside anything
# holding the default ones.
export ORV_IPC_DIR="$dir/ipc"
"$manager_bin" --port 0 > "$dir/manager.out" &
manager_pid=$!
ready=$(wait_line "$dir/manager.out" "karvex-busmgr ready:")
echo "$ready"
tcp_url="tcp://127.0.0.1:${ready##*:}"

"$client_bin" "$tcp_url" ANSWERER answer 0x08200001 0x08200002 > "$dir/answerer.out" &
answerer_pid=$!
wait_line "$dir/answerer.out" "ANSWERER ready"
"$client_bin" LOCAL ASKER ask 0x08200001 0x08200002 hello
wait "$answerer_pid"
answerer_pid=""
grep "^ANSWERER received" "$dir/answerer.out"
