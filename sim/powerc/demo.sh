#!/usr/bin/env bash
# Shows a firmware update of the power controller against the stand-in controller over the
# stand-in bus manager: karvex-powerc-flash reads the version and writes a firmware of
# S-records made here; the controller reports the validity mark and its memory is compared
# with the firmware.
# Usage: sim/powerc/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
# shellcheck source=sim/demo-lib.sh
source "$(dirname "$0")/../demo-lib.sh"
demo_begin powerc_pid manager_pid

# 16 bytes per record over the update area 0xBB00..0xF9FF, each byte the low byte of its
# address (the records' checksums are not read).
LC_ALL=C awk 'BEGIN {
    for (a = 47872; a < 64000; a += 16) {
        r = sprintf("S113%04X", a)
        for (i = 0; i < 16; i++) r = r sprintf("%02X", (a + i) % 256)
        print r "00"
    }
}' > "$dir/powerc.s19"

start_bus_manager "$build" "$dir"
"$build/sim/powerc/karvex-powerc" "$tcp_url" --image "$dir/powerc.img" > "$dir/powerc.out" &
# shellcheck disable=SC2034 # stopped on exit, by name
powerc_pid=$!
wait_line "$dir/powerc.out" "karvex-powerc ready"

"$build/sim/powerc/karvex-powerc-flash" "$tcp_url" "$dir/powerc.s19"
wait_line "$dir/powerc.out" "karvex-powerc marked valid"
# Past the validity mark, the area holds the firmware's bytes.
expected=$(LC_ALL=C awk 'BEGIN { for (a = 47880; a < 64000; a++) printf "%02x", a % 256 }')
if [ "$(tail -c +$((0xBB09)) "$dir/powerc.img" | head -c $((0x3EF8)) | od -An -v -tx1 | tr -d ' \n')" = "$expected" ]; then
    echo "the controller's memory holds the firmware"
else
    echo "demo: the controller's memory differs from the firmware" >&2
    exit 1
fi
