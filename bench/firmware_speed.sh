#!/usr/bin/env bash
# Wall time per simulated second of simhost's closed loop with the law in
# the block library, and as firmware on each emulated board (simhost
# --firmware, one lock-step exchange through shared memory per sampling
# instant): the time loop's wall time that simhost's summary prints, over a
# one-second run, the median of RUNS (default 5). QEMU and simhost each keep
# a core busy while they run; on a machine with no idle core the exchange
# slows several times.
#
# Usage: firmware_speed.sh SIMHOST M7_IMAGE M4F_IMAGE
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: firmware_speed.sh SIMHOST M7_IMAGE M4F_IMAGE" >&2; exit 2; }
simhost=$1
runs=${RUNS:-5}
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

median_loop_seconds() {
    for _ in $(seq "$runs"); do
        "$simhost" "$@" --stop-time 1 --output-file "$scratch/run.csv" |
            sed -n 's/^wall time *\([0-9.e+-]*\) s (the time loop)$/\1/p'
    done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

printf '%-28s %s\n' "law" "wall s per simulated s"
printf '%-28s %s\n' "block library (x86-64)" "$(median_loop_seconds)"
printf '%-28s %s\n' "firmware on mps2-an500 (M7)" "$(median_loop_seconds --firmware "$2")"
printf '%-28s %s\n' "firmware on mps2-an386 (M4F)" "$(median_loop_seconds --firmware "$3")"
