#!/usr/bin/env bash
# Runs the cluster recipes of docs/sweeps.md exactly as the page shows them,
# from a scratch folder laid out as the project root (build/ linked in), and
# compares each joined table with the table of the same sweep run at once.
#
#   cluster_recipes_test.sh PROJECT_ROOT parallel
#       the GNU parallel recipe on this machine
#   cluster_recipes_test.sh PROJECT_ROOT slurm
#       the Slurm recipe on a one-node cluster that this script starts with
#       a configuration of its own in the scratch folder (munged, slurmctld
#       and slurmd, their ports on the loopback address only) and stops
#       again on every way out
#
# Exit 77 (a skipped test) with one line where the recipe cannot run here;
# in CI (CI=true) that is a failure instead.
set -euo pipefail

root=$1
recipe=$2
page="$root/docs/sweeps.md"

say() { echo "cluster_recipes_test: $*" >&2; }
cannot_run() {
    say "$recipe recipe did not run: $*"
    if [ "${CI:-}" = true ]; then exit 1; fi
    exit 77
}

# The ```sh blocks of the page's section "Beyond one machine", each as one
# NUL-terminated text, in page order.
recipe_blocks() {
    awk '
        /^## / { inside = ($0 == "## Beyond one machine") }
        inside && /^```sh$/ { block = ""; in_block = 1; next }
        inside && in_block && /^```$/ { printf "%s%c", block, 0; in_block = 0; next }
        inside && in_block { block = block $0 "\n" }
    ' "$page"
}

# The blocks whose text matches the first pattern and not the second (if
# given), joined in page order.
blocks_matching() {
    local pattern=$1 unless=${2:-} block text=""
    while IFS= read -r -d '' block; do
        grep -qE -- "$pattern" <<<"$block" || continue
        if [ -n "$unless" ] && grep -qE -- "$unless" <<<"$block"; then continue; fi
        text+="$block"
    done < <(recipe_blocks)
    [ -n "$text" ] || { say "no block of $page matches /$pattern/"; exit 1; }
    printf '%s' "$text"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/cluster-recipes.XXXXXX")
pids=()
stop_everything() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap stop_everything EXIT
trap 'exit 130' INT TERM

work="$scratch/project"
mkdir -p "$work"
ln -s "$root/build" "$work/build"
simhost="$root/build/linux/host/simhost"
[ -x "$simhost" ] || { say "no $simhost: build the linux preset first"; exit 1; }
# The page calls simhost by its name, as a user with it on PATH does: the one
# in the scratch root's build/, where a test puts a failing one in its place.
# Slurm hands this PATH on to its tasks (sbatch exports the environment).
export PATH="$work/build/linux/host:$PATH"

# Runs a recipe's text as the page's reader would, in the project root, each
# block stopping at its first failing command.
run_recipe() {
    (cd "$work" && bash -e -o pipefail -c "$1")
}

# The joined table against the same sweep run at once. The flags of the
# sweep are taken from the recipe's own simhost line.
same_as_one_run() {
    local joined=$1 text=$2 flags
    flags=$(grep -oE -- '--(model|sweep) +[^ \\]+' <<<"$text" | awk '!seen[$0]++' | tr '\n' ' ')
    [ -n "$flags" ] || { say "no sweep flags found in the recipe"; exit 1; }
    # shellcheck disable=SC2086 # the flags are words of the page's command
    (cd "$work" && "$simhost" $flags --output-file out/at-once.csv >/dev/null)
    if ! cmp "$work/out/at-once.csv" "$work/$joined"; then
        say "$joined is not the table of one run with $flags"
        exit 1
    fi
    say "$joined: $(($(wc -l <"$work/$joined") - 1)) rows, the same bytes as one run with $flags"
}

# The recipe again with one part failing (as `break_part` arranges): it must
# fail, within the time given, and leave no joined table.
a_failed_part_stops_it() {
    local what=$1 joined=$2 text=$3 seconds=$4 status=0
    rm -rf "$work/out"
    break_part
    timeout "$seconds" bash -c "$(declare -f run_recipe); work='$work'; run_recipe \"\$1\"" _ \
        "$text" >/dev/null 2>&1 || status=$?
    if [ "$status" = 0 ]; then
        say "the recipe succeeded with $what"
        exit 1
    fi
    if [ "$status" = 124 ]; then
        say "the recipe with $what did not end within $seconds s"
        exit 1
    fi
    if [ -e "$work/$joined" ]; then
        say "the recipe with $what left $joined"
        exit 1
    fi
    say "with $what the recipe fails (exit $status) and writes no $joined"
}

case "$recipe" in
parallel)
    command -v parallel >/dev/null || cannot_run "GNU parallel is not installed (Debian: parallel)"
    # The one on this machine, not the one over ssh (-S).
    text=$(blocks_matching '^seq .*\| *parallel ' ' -S ')
    run_recipe "$text"
    same_as_one_run out/parts/sweep.csv "$text"
    # A directory where part 2 goes: that shard cannot write its table.
    break_part() { mkdir -p "$work/out/parts/part-2.csv"; }
    a_failed_part_stops_it "part 2 unwritable" out/parts/sweep.csv "$text" 60
    ;;
slurm)
    for program in munged slurmctld slurmd sbatch; do
        command -v "$program" >/dev/null ||
            cannot_run "$program is not installed (Debian: slurm-wlm, munge)"
    done
    [ "$(id -u)" = 0 ] || cannot_run "a Slurm node runs its jobs as root only; run as root"
    etc="$scratch/slurm"
    mkdir -p "$etc/state" "$etc/spool" "$etc/munge"
    chmod 700 "$etc/munge"
    # A key of this cluster's own; munged wants it private to its user.
    head -c 1024 /dev/urandom >"$etc/munge/munge.key"
    chmod 400 "$etc/munge/munge.key"
    socket="$etc/munge/munge.socket"
    munged --foreground --force --key-file="$etc/munge/munge.key" --socket="$socket" \
        --pid-file="$etc/munge/munged.pid" --log-file="$etc/munge/munged.log" \
        --seed-file="$etc/munge/munged.seed" 2>>"$etc/munge/munged.log" &
    pids+=($!)
    # Ports off the usual 6817/6818, so that a cluster this machine may
    # belong to is not disturbed, and bound to the loopback address only.
    base=$((20000 + $$ % 20000))
    cpus=$(nproc)
    cat >"$etc/slurm.conf" <<EOF
ClusterName=invctl-recipes
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SrunPortRange=$((base + 2))-$((base + 20))
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$etc/state
SlurmdSpoolDir=$etc/spool
SlurmctldPidFile=$etc/slurmctld.pid
SlurmdPidFile=$etc/slurmd.pid
SlurmctldLogFile=$etc/slurmctld.log
SlurmdLogFile=$etc/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=recipes NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=$cpus State=UNKNOWN
PartitionName=recipes Nodes=recipes Default=YES MaxTime=10 State=UP
EOF
    export SLURM_CONF="$etc/slurm.conf"
    for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
    [ -S "$socket" ] || { cat "$etc/munge/munged.log" >&2 || true; say "munged did not start"; exit 1; }
    slurmctld -D -i -f "$SLURM_CONF" 2>>"$etc/slurmctld.log" &
    pids+=($!)
    slurmd -D -N recipes -f "$SLURM_CONF" 2>>"$etc/slurmd.log" &
    pids+=($!)
    ready=
    for _ in $(seq 300); do
        if sinfo -h -N -o '%t' 2>/dev/null | grep -qE '^(idle|mix|alloc)'; then ready=1; break; fi
        sleep 0.1
    done
    if [ -z "$ready" ]; then
        tail -n 20 "$etc/slurmctld.log" "$etc/slurmd.log" >&2 || true
        say "the one-node cluster did not come up within 30 s"
        exit 1
    fi
    say "a one-node cluster up after $SECONDS s"
    text=$(blocks_matching 'sbatch|#SBATCH')
    # A whole sweep through the queue within the CI budget, else a failure.
    if ! timeout 180 bash -c "$(declare -f run_recipe); work='$work'; run_recipe \"\$1\"" _ \
        "$text"; then
        tail -n 20 "$etc/slurmctld.log" >&2 || true
        for log in "$work"/out/slurm/*.log; do
            [ -f "$log" ] && { echo "== $log" >&2; cat "$log" >&2; }
        done
        say "the Slurm recipe failed"
        exit 1
    fi
    say "the recipe ran through the queue by $SECONDS s"
    same_as_one_run out/slurm/sweep.csv "$text"
    # Task 3 failing (a simhost in the project's place that fails there and
    # runs the real one otherwise): the join must end with a failure, not
    # stay pending.
    break_part() {
        rm "$work/build"
        mkdir -p "$work/build/linux/host"
        cat >"$work/build/linux/host/simhost" <<WRAPPER
#!/bin/sh
if [ "\${SLURM_ARRAY_TASK_ID:-}" = 3 ]; then echo "simhost: error: task 3 fails" >&2; exit 1; fi
exec "$simhost" "\$@"
WRAPPER
        chmod +x "$work/build/linux/host/simhost"
    }
    a_failed_part_stops_it "task 3 failing" out/slurm/sweep.csv "$text" 180
    ;;
*)
    say "unknown recipe $recipe (parallel or slurm)"
    exit 2
    ;;
esac
