#!/usr/bin/env bash
# Starts the stand-in event-bus manager and lets two bus clients exchange an event through
# it: ANSWERER, over TCP, waits for a text event 0x08200001 and answers with 0x08200002;
# ASKER, over native messages, sends "hello" and prints the answer. Prints the manager's
# and both clients' lines.
# Usage: sim/busmgr/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
client_bin="$build/sim/busmgr/karvex-busclient"
# shellcheck source=sim/demo-lib.sh
source "$(dirname "$0")/../demo-lib.sh"
demo_begin answerer_pid manager_pid

start_bus_manager "$build" "$dir"
echo "$bus_ready"

"$client_bin" "$tcp_url" ANSWERER answer 0x08200001 0x08200002 > "$dir/answerer.out" &
answerer_pid=$!
wait_line "$dir/answerer.out" "ANSWERER ready"
"$client_bin" LOCAL ASKER ask 0x08200001 0x08200002 hello
wait "$answerer_pid"
answerer_pid=""
grep "^ANSWERER received" "$dir/answerer.out"
