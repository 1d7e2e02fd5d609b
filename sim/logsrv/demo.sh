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
# shellcheck source=sim/demo-lib.sh
source "$(dirname "$0")/../demo-lib.sh"
demo_begin master_pid logsrv_pid manager_pid
unit="$dir/unit"
mkdir -p "$unit/var/log"

start_bus_manager "$build" "$dir"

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
