#!/usr/bin/env bash
# scripts/slurm-analyze on a real Slurm: a one-node cluster of this machine
# (munged, slurmctld and slurmd started here from a configuration in a scratch
# folder, and stopped at the end whatever happens), an array of 3 on a
# generated shoot. The tasks start together on a project without its output
# folder, as a job array does on a fresh shoot (the partition is held down
# until all are queued). Every clip must be analysed by exactly one shard, and the
# XML must be byte for byte that of a single process, report.csv too but for
# its analyzed_at column (the time each clip was analysed).
#
#   slurm_array_test.sh <build folder>
#
# Exits 77 (skipped) when not run as root (slurmd starts jobs as their
# owner) or when Slurm or munge is not installed (scripts/setup installs them).
set -euo pipefail

build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$build/src/orvane-tavel

if [ "$(id -u)" != 0 ]; then
  echo "skipped: needs root"
  exit 77
fi
for tool in munged slurmctld slurmd sbatch squeue scontrol scancel setpriv python3 ss; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d /tmp/tavel-slurm.XXXXXX)
chmod 755 "$work"
daemons=() # pids of what this script started, stopped in reverse order
jobs_submitted=()

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

stop() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.2
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  set +e
  if ((${#jobs_submitted[@]})); then
    scancel "${jobs_submitted[@]}" 2>/dev/null
    for _ in $(seq 25); do
      [ -z "$(squeue -h -j "$(
        IFS=,
        echo "${jobs_submitted[*]}"
      )" 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do stop "${daemons[i]}"; done
  wait 2>/dev/null
  if ((status != 0)); then
    for log in "$work"/*.log "$work"/slurm-logs/*.out; do
      [ -f "$log" ] || continue
      echo "---- $log" >&2
      tail -n 30 "$log" >&2
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A free TCP port on this machine.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    if ! ss -Hltn "sport = :$port" | grep -q .; then
      echo "$port"
      return
    fi
  done
}

# --- munge: a key of our own and a socket in the scratch folder.
mkdir -m 700 "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 400 "$work/munge/munge.key"
# Each daemon runs in the foreground as a child of this script, and is also
# told to die with it (setpriv --pdeathsig), should the script itself be
# killed where no trap runs.
daemon() {
  setpriv --pdeathsig KILL -- "$@" &
  daemons+=($!)
}
daemon munged --foreground --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
  --log-file="$work/munged.log" >"$work/munged.out.log" 2>&1
for _ in $(seq 50); do
  [ -S "$work/munge/munge.socket" ] && break
  sleep 0.1
done
[ -S "$work/munge/munge.socket" ] || fail "munged did not start"

# --- Slurm: one node, this machine, reached at 127.0.0.1.
host=$(hostname -s)
mkdir -p "$work/state" "$work/spool"
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=tavel-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MinJobAge=600
SlurmdParameters=config_overrides
NodeName=tavel-node NodeAddr=127.0.0.1 CPUs=3 State=UNKNOWN
PartitionName=test Nodes=tavel-node Default=YES MaxTime=INFINITE State=UP
CONF
daemon slurmctld -D -c -f "$SLURM_CONF" >"$work/slurmctld.out.log" 2>&1
daemon slurmd -D -N tavel-node -f "$SLURM_CONF" >"$work/slurmd.out.log" 2>&1
ready=
for _ in $(seq 150); do
  state=$(sinfo -h -n tavel-node -o %T 2>/dev/null || true)
  if [ "$state" = idle ]; then
    ready=1
    break
  fi
  sleep 0.2
done
[ -n "$ready" ] || fail "the node did not come up (state '${state:-none}')"

# --- The shoot, analysed and built by one process first.
shoot=$work/shoot
"$build/tools/make_demo_project" "$shoot" --clips 6 --seconds 8 --size 320x180 >/dev/null
out=$shoot/TAVEL_TOOLS
timeout 180 "$bin" cli run --project "$shoot" --workers 2 >"$work/single.log" 2>&1 || fail "the single run failed: $(tail -n 5 "$work/single.log")"
mkdir "$work/single"
cp "$out/shoot.xml" "$out/report.csv" "$work/single/"
clips=$(find "$out/cache" -name '*.json' | wc -l)
((clips == 6)) || fail "the single run left $clips cache entries, expected 6"
rm -rf "$out"

# --- The same shoot through the cluster, the three tasks let go at once.
logs_dir=$work/slurm-logs
scontrol update PartitionName=test State=DOWN
TAVEL_BIN=$bin TAVEL_CPUS=1 TAVEL_SLURM_LOGS=$logs_dir "$root/scripts/slurm-analyze" "$shoot" 3 >"$work/submit.txt"
cat "$work/submit.txt"
array=$(sed -n 's/^slurm-analyze: analysis: job array \([0-9]*\),.*/\1/p' "$work/submit.txt")
builder=$(sed -n 's/^slurm-analyze: build: job \([0-9]*\),.*/\1/p' "$work/submit.txt")
[ -n "$array" ] && [ -n "$builder" ] || fail "no job ids printed"
jobs_submitted=("$array" "$builder")
[ ! -e "$out" ] || fail "the output folder exists before the tasks start"
scontrol update PartitionName=test State=UP

finished=
for _ in $(seq 900); do
  if [ -z "$(squeue -h -j "$array,$builder")" ]; then
    finished=1
    break
  fi
  sleep 0.2
done
[ -n "$finished" ] || fail "the jobs did not end within 3 minutes"

for task in 0 1 2; do
  scontrol -o show job "${array}_$task" | grep -q "JobState=COMPLETED .*ExitCode=0:0" ||
    fail "task $task did not complete: $(scontrol -o show job "${array}_$task" | grep -o 'JobState=[^ ]*\|ExitCode=[^ ]*')"
done
scontrol -o show job "$builder" | grep -q "JobState=COMPLETED .*ExitCode=0:0" || fail "the build did not complete"
# They did start together.
starts=$(for task in 0 1 2; do
  date -d "$(scontrol -o show job "${array}_$task" | grep -o 'StartTime=[^ ]*' | cut -d= -f2)" +%s
done | sort -n)
(($(tail -n 1 <<<"$starts") - $(head -n 1 <<<"$starts") <= 1)) || fail "the tasks did not start together: $starts"
[ -f "$logs_dir/build-$builder.out" ] || fail "no build log where the script said"

# Every clip finished exactly once, by one of the shards, and each shard had work.
logs=("$logs_dir"/analyze-"${array}"_*.out)
((${#logs[@]} == 3)) || fail "expected 3 task logs, found ${#logs[@]}"
done_lines=$(cat "${logs[@]}" | grep -o '\] \[[^]]*\] 完了' | sort)
(($(wc -l <<<"$done_lines") == 6)) || fail "expected 6 finished clips, got: $done_lines"
[ -z "$(uniq -d <<<"$done_lines")" ] || fail "a clip was analysed twice: $(uniq -d <<<"$done_lines")"
for log in "${logs[@]}"; do
  grep -q "このシャードの担当 2 本 / 他のシャードの担当 4 本" "$log" || fail "unbalanced shard: $(grep シャード "$log")"
done
(($(find "$out/cache" -name '*.json' | wc -l) == 6)) || fail "expected 6 cache entries"
# run.log: the shards' lines whole, each tag right after its own timestamp.
(($(grep -c '^[0-9-]* [0-9:]* \[[0-2]/3\] ' "$out/run.log") >= 3 * 6)) || fail "shard lines missing from run.log"
split=$(grep '\[[0-2]/3\] ' "$out/run.log" | grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[[0-2]/3\] ' || true)
[ -z "$split" ] || fail "run.log lines run into each other: $split"

cmp "$work/single/shoot.xml" "$out/shoot.xml" || fail "the XML differs from the single run"
# report.csv holds when each clip was analysed, which no two runs share: that
# column is set aside (after checking that it is there), the rest must match
# byte for byte.
without_times() {
  python3 - "$1" "$2" <<'PY'
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    rows = list(csv.reader(f))
at = rows[0].index("analyzed_at")
assert any(row[at] for row in rows[1:]), "no row with analyzed_at"
for row in rows[1:]:
    row[at] = ""
with open(sys.argv[2], "w", newline="", encoding="utf-8-sig") as f:
    csv.writer(f, lineterminator="\r\n").writerows(rows)
PY
}
without_times "$work/single/report.csv" "$work/single.csv"
without_times "$out/report.csv" "$work/shards.csv"
cmp "$work/single.csv" "$work/shards.csv" || fail "report.csv differs from the single run"
echo "ok: 6 clips on 3 shards, each analysed once; the XML identical to one process, report.csv too but for analyzed_at"
