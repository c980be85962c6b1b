#!/usr/bin/env bash
# Instructions per interrupt on the emulated Cortex-M boards, by kind of
# call: the firmware's one interrupt per sampling instant over simhost's
# default run (simhost --firmware prints them), and simuser's whole step in
# the interrupt at every step, on the worked example's inputs for 100
# carrier periods (the -every-step images). Counted by simhost's TCG plugin
# from the handler's first instruction to the resumption of the interrupted
# code.
#
# Usage: firmware_call_counts.sh SIMHOST BUILD_DIR
#   SIMHOST: build/linux/host/simhost, the plugin beside it; BUILD_DIR: the
#   folder holding the presets' builds (build/).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: firmware_call_counts.sh SIMHOST BUILD_DIR" >&2; exit 2; }
simhost=$1
plugin="$(dirname "$simhost")/simhost-instruction-counter.so"
scratch="$(mktemp -d /dev/shm/firmware-counts-XXXXXX)"
qemu=
trap '[ -z "$qemu" ] || kill "$qemu" 2>/dev/null; rm -rf "$scratch"' EXIT

word() { od -An -tu4 -j "$1" -N4 "$scratch/psram" | tr -d ' '; }

# The every-step image: started with the plugin, asked to stop once ready
# (it acknowledges after its last call), then its histogram read.
every_step() {
    local board=$1 image=$2 addresses
    : >"$scratch/psram" && truncate -s 16M "$scratch/psram"
    local entry resume
    entry="$(arm-none-eabi-nm "$image" | awk '$3 == "pwm_interrupt" { print $1 }')"
    resume="$(arm-none-eabi-nm "$image" | awk '$3 == "pwm_interrupt_returned" { print $1 }')"
    # A Thumb function's bit 0 marks the instruction set, not the address.
    addresses="$(printf 'entry=0x%x,resume=0x%x' $((16#$entry & ~1)) $((16#$resume)))"
    qemu-system-arm -machine "$board,memory-backend=psram" \
        -object "memory-backend-file,id=psram,size=16M,share=on,mem-path=$scratch/psram" \
        -kernel "$image" -display none -nodefaults -nic none -serial null -monitor none \
        -plugin "$plugin,mailbox=$scratch/psram,$addresses" 2>/dev/null &
    qemu=$!
    until [ "$(word 0)" -gt 0 ]; do
        kill -0 "$qemu" 2>/dev/null || { echo "QEMU ended on $image" >&2; return 1; }
        sleep 0.05
    done
    # One 4-byte write: the firmware must never see a part of it.
    printf '\377\377\377\377' | dd of="$scratch/psram" bs=4 seek=1 conv=notrunc status=none
    until [ "$(word 8)" = 4294967295 ]; do
        kill -0 "$qemu" 2>/dev/null || { echo "QEMU ended on $image" >&2; return 1; }
        sleep 0.05
    done
    od -An -tu4 -v -j $((0x100000)) -N $((65536 * 4)) "$scratch/psram" | tr -s ' ' '\n' |
        awk 'NF { if ($1 > 0) { bins[n] = $1; total += $1 } n++ }
             END { half = int((total + 1) / 2); seen = 0
                   for (k = 0; k < n; k++) if (k in bins) {
                       if (min == "") min = k; max = k
                       seen += bins[k]; if (median == "" && seen >= half) median = k }
                   printf "%s / %s / %s (%d calls)", min, median, max, total }'
    kill "$qemu"
    wait "$qemu" 2>/dev/null || true
    qemu=
}

sampling() {
    local summary
    summary="$("$simhost" --firmware "$1" --output-file "$scratch/run.csv")" || return 1
    sed -n 's/^instructions per interrupt on [^:]*: min \([0-9]*\), median \([0-9]*\), max \([0-9]*\) over \([0-9]*\) interrupts$/\1 \/ \2 \/ \3 (\4 interrupts)/p' <<<"$summary"
}

printf '%-12s %-34s %s\n' "board" "per sampling instant (min/median/max)" "simuser every step"
for row in "mps2-an500 cortex-m7" "mps2-an386 cortex-m4f"; do
    read -r board preset <<<"$row"
    # Each figure taken first, so that a failure ends the bench (set -e).
    per_instant="$(sampling "$2/$preset/firmware/invctl-$board.elf")"
    per_step="$(every_step "$board" "$2/$preset/firmware/invctl-$board-every-step.elf")"
    printf '%-12s %-34s %s\n' "$board" "$per_instant" "$per_step"
done
