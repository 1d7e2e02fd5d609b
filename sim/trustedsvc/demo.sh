#!/usr/bin/env bash
# Shows the unit's trusted key proxy obtaining the public root keys from the stand-in
# trusted-services process over the stand-in bus manager. The test key pairs and the
# envelope key are made here with OpenSSL in a throw-away directory, as the simulated
# unit's builder makes them; they are never part of the product. karvex-trustedkey burns
# the envelope key into the simulated fuses and asks for the FPRK and the BPRK; the demo
# prints the stand-in's lines and checks the FPRK's modulus against the key pair's.
# Usage: sim/trustedsvc/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
# shellcheck source=sim/demo-lib.sh
source "$(dirname "$0")/../demo-lib.sh"
demo_begin trustedsvc_pid manager_pid

openssl genrsa -out "$dir/fprk.pem" 1024 2> /dev/null
openssl genrsa -out "$dir/bprk.pem" 1024 2> /dev/null
head -c 16 /dev/urandom > "$dir/seccom.key"

start_bus_manager "$build" "$dir"

"$build/sim/trustedsvc/karvex-trustedsvc" "$tcp_url" --key "$dir/seccom.key" \
    --fprk "$dir/fprk.pem" --bprk "$dir/bprk.pem" > "$dir/trustedsvc.out" &
# shellcheck disable=SC2034 # stopped on exit, by name
trustedsvc_pid=$!
wait_line "$dir/trustedsvc.out" "karvex-trustedsvc ready"

"$build/sim/trustedsvc/karvex-trustedkey" "$tcp_url" "$dir/seccom.key" > "$dir/trustedkey.out"
grep -v "^karvex-trustedsvc ready" "$dir/trustedsvc.out"
cut -c1-60 "$dir/trustedkey.out" | sed 's/$/.../'
received=$(grep "^FPRK" "$dir/trustedkey.out" | awk '{print $3}')
expected=$(openssl rsa -in "$dir/fprk.pem" -noout -modulus | cut -d= -f2 | tr 'A-F' 'a-f')
if [ "$received" = "$expected" ]; then
    echo "the FPRK received equals the stand-in's key pair"
else
    echo "demo: the FPRK received differs from the stand-in's key pair" >&2
    exit 1
fi
