#!/usr/bin/env bash
# Shows the stand-in media service: started with two media, it is asked for its list, a
# second SD card is inserted and the first removed through its control command, each change
# announced on the bus; the demo prints the answers and the stand-in's own lines.
# Usage: sim/mediasvc/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
# shellcheck source=sim/demo-lib.sh
source "$(dirname "$0")/../demo-lib.sh"
demo_begin mediasvc_pid manager_pid

start_bus_manager "$build" "$dir"

mediasvc="$build/sim/mediasvc/karvex-mediasvc"
"$mediasvc" "$tcp_url" 1=/media/sd1 3=/media/usb0,/media/usb1 > "$dir/mediasvc.out" &
# shellcheck disable=SC2034 # stopped on exit, by name
mediasvc_pid=$!
wait_line "$dir/mediasvc.out" "karvex-mediasvc ready"

for command in "list" "add 0x101 /media/sd2" "remove 1" "list"; do
    echo "\$ karvex-mediasvc control $command"
    # shellcheck disable=SC2086 # the command's words are separate arguments
    "$mediasvc" control $command
done
grep -v "^karvex-mediasvc ready" "$dir/mediasvc.out" | sed 's/^/mediasvc: /'
