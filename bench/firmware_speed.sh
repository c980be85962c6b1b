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

# A run that fails ends the bench with its status: its figure would be none.
median_loop_seconds() {
    local summary times=()
    for _ in $(seq "$runs"); do
        summary="$("$simhost" "$@" --stop-time 1 --output-file "$scratch/run.csv")" ||
            { echo "firmware_speed.sh: simhost $* failed" >&2; return 1; }
        times+=("$(sed -n 's/^wall time *\([0-9.e+-]*\) s (the time loop)$/\1/p' <<<"$summary")")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

library="$(median_loop_seconds)"
m7="$(median_loop_seconds --firmware "$2")"
m4f="$(median_loop_seconds --firmware "$3")"
printf '%-28s %s\n' "law" "wall s per simulated s"
printf '%-28s %s\n' "block library (x86-64)" "$library"
printf '%-28s %s\n' "firmware on mps2-an500 (M7)" "$m7"
printf '%-28s %s\n' "firmware on mps2-an386 (M4F)" "$m4f"
