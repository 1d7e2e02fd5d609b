#!/usr/bin/env bash
# Installs what is missing, builds karvex and runs it on a throw-away simulated unit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-packages.sh"
build="${KARVEX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
echo "== event bus: the stand-in manager and two clients exchanging an event"
bash "$root/sim/busmgr/demo.sh" "$build"
echo "== logging and lifecycle: the service's logs reach the stand-in log server"
bash "$root/sim/logsrv/demo.sh" "$build"
echo "== persistence master: a value stored, the master killed and started again, the value read back"
bash "$root/sim/persmaster/demo.sh" "$build"
echo "== trusted services: the unit's trusted key proxy gets the root keys from the stand-in"
bash "$root/sim/trustedsvc/demo.sh" "$build"
echo "== HMI: the stand-in HMI lists the media, chooses one and answers the popup that follows"
bash "$root/sim/hmi/demo.sh" "$build"
echo "== media: the stand-in media service lists its media, one inserted and one removed by command"
bash "$root/sim/mediasvc/demo.sh" "$build"
echo "== power controller: a firmware update of the stand-in controller, as the service writes it"
bash "$root/sim/powerc/demo.sh" "$build"
if [ -x "$build/sim/karvex-sim" ]; then
    exec "$build/sim/karvex-sim"
fi
echo "karvex: built; the simulated unit is not assembled yet"
