# shellcheck shell=bash
# Shell helpers shared by the benchmark scripts; sourced, never run.

# The last two processors this script may run on ("A,B") for the runs under load; nothing when
# it has fewer than two. Read from the affinity list, so that it also holds under taskset.
two_cores() {
    local list part c
    local -a parts cpus=()
    list=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
    IFS=, read -ra parts <<< "$list"
    for part in "${parts[@]}"; do
        if [[ $part == *-* ]]; then
            for ((c = ${part%-*}; c <= ${part#*-}; c++)); do cpus+=("$c"); done
        else
            cpus+=("$part")
        fi
    done
    if [ ${#cpus[@]} -ge 2 ]; then echo "${cpus[-2]},${cpus[-1]}"; fi
}
