# shellcheck shell=bash
# Shell helpers shared by the demo scripts and the bus benchmark; sourced, never run.

# Kills PID and reaps it, when one is given.
stop_process() {
    if [ -n "${1:-}" ]; then
        kill "$1" 2> /dev/null || true
        wait "$1" 2> /dev/null || true
    fi
}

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
    echo "${0##*/}: no '$prefix' from ${file##*/}" >&2
    return 1
}

# Makes the throw-away directory $dir, with a private channel directory in it, so a demo runs
# beside anything serving the same names in the default one. On exit, the processes whose
# pids the named variables hold are stopped in the order given (clients before the manager,
# so none of them sees the bus go away), then $dir is removed.
demo_begin() {
    dir=$(mktemp -d)
    export ORV_IPC_DIR="$dir/ipc"
    demo_pid_vars=("$@")
    trap demo_end EXIT
}

demo_end() {
    local var
    for var in "${demo_pid_vars[@]}"; do
        stop_process "${!var:-}"
    done
    rm -rf "$dir"
}

# Starts the stand-in bus manager of BUILD_DIR on a free loopback port, its lines going to
# DIR/manager.out, and waits for its ready line. Sets manager_pid, bus_ready (that line) and
# tcp_url (the manager's TCP address).
# shellcheck disable=SC2034 # the variables are for the caller
start_bus_manager() {
    local build=$1 dir=$2
    "$build/sim/busmgr/karvex-busmgr" --port 0 > "$dir/manager.out" &
    manager_pid=$!
    bus_ready=$(wait_line "$dir/manager.out" "karvex-busmgr ready:") || return 1
    tcp_url="tcp://127.0.0.1:${bus_ready##*:}"
}
