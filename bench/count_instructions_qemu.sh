#!/usr/bin/env bash
# Counts the machine instructions of one `simuser` call on a processor that
# callgrind does not run on (aarch64), under qemu's user mode: qemu runs the
# driver one instruction per translation block (-singlestep) and logs every
# block it executes (-d nochain,exec), so each logged address is one
# instruction executed. Those inside simuser (from its address, which the
# driver prints, over its size in the library's symbol table) are the
# block's; each unbroken run of them is one call, as simuser calls nothing.
# The calls are the driver's, in its order (count_instructions_driver.cpp),
# so each is told plain, sampling or computing by its number. On x86-64 the
# same count agrees with callgrind's per kind of call.
#
# Usage: count_instructions_qemu.sh EMULATOR READELF DRIVER BLOCK_LIBRARY
#   PERIODS in the environment: carrier periods (default 10000, one second
#   simulated, as count_instructions.sh; about a minute under qemu).
set -euo pipefail

die() { printf 'count_instructions_qemu: %s\n' "$*" >&2; exit 1; }
[ $# -eq 4 ] || die "usage: $0 EMULATOR READELF DRIVER BLOCK_LIBRARY"
emulator="$1"
readelf="$2"
driver="$3"
block="$4"
periods="${PERIODS:-10000}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
run() { "$emulator" -singlestep -d nochain,exec -D "$1" "$driver" "$block" "$2" >"$work/stdout"; }
loaded_at() { sed -n 's/^simuser \(0x[0-9a-f]*\)$/\1/p' "$work/stdout"; }
# The log of a million calls would be some 9 GB: it goes through a pipe to
# awk as qemu writes it, which needs simuser's address before the run. The
# same run of one period gives it (qemu lays the process out the same way
# each time), and the long run's own report must agree.
run /dev/null 1 || die "the driver failed under $emulator"
address="$(loaded_at)"
size="$("$readelf" -Ws "$block" | awk '$8 == "simuser" && $4 == "FUNC" { print $3; exit }')"
[ -n "$address" ] && [ -n "$size" ] || die "no address or size of simuser"
mkfifo "$work/exec.log"

# Trace lines: "Trace N: HOST [FLAGS/PC/...]"; the calls of the driver's
# loop are numbered from 1, every 50th samples and the one after it computes.
awk -v start="$((address))" -v size="$((size))" '
    function hex(text,   i, value) {
        value = 0
        for (i = 1; i <= length(text); ++i) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
        return value
    }
    function kind(k) { return k % 50 == 0 ? "sampling" : (k % 50 == 1 && k > 1 ? "computing" : "plain") }
    function end_call() { if (run > 0) { ++calls; total += run; sum[kind(calls)] += run; n[kind(calls)]++; run = 0 } }
    /^Trace / {
        split($0, fields, "[[/]")
        pc = hex(fields[3])
        if (pc >= start && pc < start + size) ++run; else end_call()
    }
    END {
        end_call()
        if (calls == 0) { print "count_instructions_qemu: no call inside simuser" > "/dev/stderr"; exit 1 }
        printf "instructions per call: %.2f over %d calls\n", total / calls, calls
        printf "plain %.2f, sampling %.2f, computing %.2f\n",
               sum["plain"] / n["plain"], sum["sampling"] / n["sampling"], sum["computing"] / n["computing"]
    }' "$work/exec.log" >"$work/counts" &
counter=$!
run "$work/exec.log" "$periods" || die "the driver failed under $emulator"
wait "$counter" || die "counting the log failed"
[ "$(loaded_at)" = "$address" ] || die "simuser was loaded elsewhere in the counted run"
echo "instructions per simuser call of $block under $emulator, $periods carrier periods from load"
cat "$work/counts"
