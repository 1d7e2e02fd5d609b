#!/usr/bin/env bash
# Starts the stand-in persistence master on a throw-away unit root, stores a value through
# the persistence client, kills the master with SIGKILL, starts it again and reads the value
# back. Prints the master's and the client's lines.
# Usage: sim/persmaster/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
master_bin="$build/sim/persmaster/karvex-persmaster"
dir=$(mktemp -d)
# Its own channel directory, so the demo runs beside anything serving the same name.
export ORV_IPC_DIR="$dir/ipc"
master_pid=""

stop_master() {
    if [ -n "$master_pid" ]; then
        kill "-$1" "$master_pid" 2> /dev/null || true
        wait "$master_pid" 2> /dev/null || true
        master_pid=""
    fi
}
trap 'stop_master TERM; rm -rf "$dir"' EXIT

# Starts the master and waits up to 10 s for its ready line.
start_master() {
    "$master_bin" --root "$dir/root" > "$dir/master.out" &
    master_pid=$!
    for ((i = 0; i < 200; i++)); do
        if grep -q "^karvex-persmaster ready:" "$dir/master.out" 2> /dev/null; then
            sed "s|$dir|UNIT|" "$dir/master.out"
            return 0
        fi
        sleep 0.05
    done
    echo "demo: the persistence master did not start" >&2
    return 1
}

start_master
"$master_bin" client store 0x02CC0121 401 '"demo train name"'
stop_master KILL
echo "persistence master killed"
start_master
"$master_bin" client load 0x02CC0121 401
