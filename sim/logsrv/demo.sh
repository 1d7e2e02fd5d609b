#!/usr/bin/env bash
# Shows the service's logs reaching the stand-in log server and its lifecycle client
# answering the stand-in lifecycle master. karvex-logdemo sets itself up as the service
# does (bus client "ZURU", log configuration, lifecycle client with service id 17 and root
# 256); the log server hands it a configuration that sends "orv.system.zuru" and
# "mcp.client" to the back-end "logsrv" and writes what arrives to var/log/logsrv.log in a
# throw-away unit root; the master asks alive and watchdog questions and then ends the
# program with a soft terminate. Prints the master's lines and the log file.
# Usage: sim/logsrv/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
dir=$(mktemp -d)
unit="$dir/unit"
mkdir -p "$unit/var/log"
manager_pid=""
logsrv_pid=""
master_pid=""

stop_process() {
    if [ -n "$1" ]; then
        kill "$1" 2> /dev/null || true
        wait "$1" 2> /dev/null || true
    fi
}
trap 'stop_process "$master_pid"; stop_process "$logsrv_pid"; stop_process "$manager_pid"; rm -rf "$dir"' EXIT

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

"$build/sim/busmgr/karvex-busmgr" --port 0 > "$dir/manager.out" &
manager_pid=$!
ready=$(wait_line "$dir/manager.out" "karvex-busmgr ready:")
tcp_url="tcp://127.0.0.1:${ready##*:}"

"$build/sim/logsrv/karvex-logsrv" "$tcp_url" --log "$unit/var/log/logsrv.log" \
    --config "orv.system.zuru=3 logsrv:1" --config "mcp.client=3 logsrv:0" > "$dir/logsrv.out" &
logsrv_pid=$!
wait_line "$dir/logsrv.out" "karvex-logsrv ready"

export ORV_MCP_CLIENT_SERVICE_ID=17 ORV_MCP_CLIENT_SERVICE_ROOT=256
"$build/sim/lifecycle/karvex-mcpmaster" "$tcp_url" --wait-alive alive check terminate-soft > "$dir/master.out" &
master_pid=$!
wait_line "$dir/master.out" "karvex-mcpmaster ready"

"$build/sim/logsrv/karvex-logdemo" "$tcp_url" && echo "karvex-logdemo ended with exit code 0"
wait "$master_pid"
master_pid=""
grep -v "^karvex-mcpmaster ready" "$dir/master.out"
stop_process "$logsrv_pid"
logsrv_pid=""
echo "-- $unit/var/log/logsrv.log (lines cut at 120 characters):"
cut -c1-120 "$unit/var/log/logsrv.log"
