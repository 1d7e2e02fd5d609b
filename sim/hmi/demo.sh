#!/usr/bin/env bash
# Shows the stand-in HMI driving the HMI interfaces: karvex-hmidemo plays the service's side
# (over native messages), karvex-hmi the head unit's HMI (over TCP), which lists the media,
# selects one, answers the popup that follows from its script and waits for the summary.
# Usage: sim/hmi/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
# shellcheck source=sim/demo-lib.sh
source "$(dirname "$0")/../demo-lib.sh"
demo_begin service_pid manager_pid

start_bus_manager "$build" "$dir"

"$build/sim/hmi/karvex-hmidemo" "qnx://local/orv.communication.commgr" > "$dir/service.out" &
# shellcheck disable=SC2034 # stopped on exit, by name
service_pid=$!
wait_line "$dir/service.out" "karvex-hmidemo ready" > /dev/null

printf '# the popup after the medium was chosen: continue (8)\n8 cpuplus:app\n' > "$dir/popups.txt"
"$build/sim/hmi/karvex-hmi" "$tcp_url" --popups "$dir/popups.txt" \
    "send selection getMedia" "expect selection getMedia" \
    "send selection setMedium 3" "expect selection setMedium" \
    "popups" "wait progress TriggerPanel 2"
grep -v "^karvex-hmidemo ready" "$dir/service.out"
