#!/usr/bin/env bash
# Counts the machine instructions of one `simuser` call under callgrind:
# instructions executed inside `simuser` alone (its callers excluded), over
# whole carrier periods from load at dt = 1 us with the worked example's
# inputs, divided by the number of calls. Unlike a time, the figure does not
# depend on how busy the machine is: it changes only with the code. The block's
# figure is also split by kind of call (plain, sampling, computing): the driver
# makes each kind from a caller of its own, and callgrind's call graph gives
# the cost of simuser under each caller.
#
# Usage: count_instructions.sh DRIVER BLOCK_LIBRARY [BASELINE_LIBRARY]
#   DRIVER is count_instructions_driver from the build. PERIODS in the
#   environment sets the number of carrier periods (default 10000, one second
#   simulated, a million calls).
#
# Exits non-zero only when the count cannot be taken or is plainly broken
# (more than four times the target): a call that costs that much has grown a
# loop or a library call, which the block must never contain. A figure just
# over the target is reported, not failed: it is a performance finding, and
# the compiler's choices alone can move it by a few instructions.
set -euo pipefail

target=45
broken_above=$((4 * target))
periods="${PERIODS:-10000}"

die() { printf 'count_instructions: %s\n' "$*" >&2; exit 1; }

[ $# -ge 2 ] && [ $# -le 3 ] || die "usage: $0 DRIVER BLOCK_LIBRARY [BASELINE_LIBRARY]"
driver="$1"
block="$2"
baseline="${3:-}"
command -v valgrind >/dev/null || die "valgrind is not installed"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# count LIBRARY: runs the driver on LIBRARY under callgrind, leaving the
# profile in $work/callgrind.out and the number of calls in $calls.
count() {
    local library="$1"
    # --toggle-collect counts only while simuser runs (its own instructions,
    # not the caller's); the driver has no function of that name.
    valgrind --tool=callgrind --toggle-collect=simuser --callgrind-out-file="$work/callgrind.out" \
        "$driver" "$library" "$periods" >"$work/stdout" 2>"$work/valgrind.log" ||
        { cat "$work/valgrind.log" >&2; die "callgrind failed on $library"; }
    calls="$(sed -n 's/^calls \([0-9][0-9]*\)$/\1/p' "$work/stdout")"
    [ -n "$calls" ] && [ "$calls" -gt 0 ] || die "the driver made no calls into $library"
}

# average: instructions per call over all calls, two decimals.
average() {
    local total
    total="$(sed -n 's/^totals: \([0-9][0-9]*\).*/\1/p' "$work/callgrind.out")"
    [ -n "$total" ] && [ "$total" -gt 0 ] || die "callgrind counted nothing inside simuser"
    awk -v total="$total" -v calls="$calls" 'BEGIN { printf "%.2f\n", total / calls }'
}

# per_kind: "plain X, sampling Y, computing Z", from the cost of simuser as
# called from each of the driver's three callers (one per kind of call).
per_kind() {
    callgrind_annotate --tree=caller --inclusive=yes "$work/callgrind.out" 2>/dev/null |
        awk '
            /< .*::(plain|sampling|computing)_call\(/ {
                cost = $1; gsub(",", "", cost)
                match($0, /::[a-z]+_call\(/); kind = substr($0, RSTART + 2, RLENGTH - 8)
                match($0, /\([0-9,]+x\)/); n = substr($0, RSTART + 1, RLENGTH - 3); gsub(",", "", n)
                figure[kind] = sprintf("%.2f", cost / n)
            }
            END {
                if (!("plain" in figure) || !("sampling" in figure) || !("computing" in figure)) exit 1
                printf "plain %s, sampling %s, computing %s\n",
                       figure["plain"], figure["sampling"], figure["computing"]
            }' || die "callgrind_annotate did not show simuser under the driver's three callers"
}

count "$block"
[ "$(sed -n 's/^off-schedule //p' "$work/stdout")" = 0 ] ||
    die "the block did not sample in calls 50, 100, 150, ...: the split by kind would be wrong"
block_figure="$(average)"
block_kinds="$(per_kind)"
verdict="$(awk -v x="$block_figure" -v t="$target" 'BEGIN { print (x <= t) ? "met" : "missed" }')"
echo "instructions per simuser call on x86-64 (callgrind), $periods carrier periods from load"
echo "at dt = 1 us with the worked example's inputs ($calls calls):"
printf '  block      %s on average   (target <= %d: %s)   %s\n' "$block_figure" "$target" "$verdict" "$block"
printf '             %s\n' "$block_kinds"
if [ -n "$baseline" ]; then
    count "$baseline"
    baseline_figure="$(average)"
    printf '  baseline   %s   %s\n' "$baseline_figure" "$baseline"
    awk -v a="$block_figure" -v b="$baseline_figure" \
        'BEGIN { printf "  block / baseline   %.2f\n", a / b }'
fi

awk -v x="$block_figure" -v limit="$broken_above" 'BEGIN { exit !(x > limit) }' &&
    die "the block takes $block_figure instructions per call, over $broken_above: something in it loops or calls out"
exit 0
