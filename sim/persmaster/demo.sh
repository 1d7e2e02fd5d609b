#!/usr/bin/env bash
# Starts the stand-in persistence master on a throw-away unit root, stores a value through
# the persistence client, kills the master with SIGKILL, starts it again and reads the value
# back. Prints the master's and the client's lines.
# Usage: sim/persmaster/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
master_bin="$build/sim/persmaster/karvex-persmaster"
# shellcheck source=sim/demo-lib.sh
source "$(dirname "$0")/../demo-lib.sh"
demo_begin master_pid

# Starts the master and waits up to 10 s for its ready line.
start_master() {
    "$master_bin" --root "$dir/root" > "$dir/master.out" &
    master_pid=$!
    wait_line "$dir/master.out" "karvex-persmaster ready:" > /dev/null
    sed "s|$dir|UNIT|" "$dir/master.out"
}

start_master
"$master_bin" client store 0x02CC0121 401 '"demo train name"'
kill -KILL "$master_pid" 2> /dev/null || true
wait "$master_pid" 2> /dev/null || true
master_pid=""
echo "persistence master killed"
start_master
"$master_bin" client load 0x02CC0121 401
