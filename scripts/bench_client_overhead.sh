#!/usr/bin/env bash
# The client's own cost while a core computes: runs qwk3 against the reference server on loopback
# with one long unit and, over a window of the core's run, reads the CPU time of the qwk3 process
# itself (utime + stime of /proc/<pid>/stat, its threads included, its children not) and its peak
# resident memory (VmHWM of /proc/<pid>/status). Prints figures; it is not a test.
#
#   bash scripts/bench_client_overhead.sh            # 60-second window
#   BENCH_SECONDS=30 bash scripts/bench_client_overhead.sh
#   BENCH_SCHEDULE="cpu_share=50" bash scripts/bench_client_overhead.sh
#       the client runs with that line in the [schedule] section of its client.cfg; the core's CPU
#       time over the wall time of the window then shows the share the duty cycle gives it
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build_dir=${QWK_BUILD_DIR:-build}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
# Length of the measured window, in seconds of the core's run.
window_s=${BENCH_SECONDS:-60}
# Size factor of the unit: a default unit (256 particles, 2000 steps) computes in one or two
# seconds, so this keeps the core busy well beyond the window.
size_factor=${BENCH_SIZE_FACTOR:-$(((window_s * 3) / 2 + 30))}
core_file=QwkCore_a0.exe
ticks_per_s=$(getconf CLK_TCK)

source scripts/lib/processes.sh

server_pid=""
client_pid=""
dir=$(mktemp -d /tmp/qwk-bench.XXXXXX)

core_pid() {
  local pid
  pid=$(pids_of_executable "$dir/client/$core_file" | head -n 1)
  [ -n "$pid" ] && echo "$pid"
}

cleanup() {
  stop_pid "$client_pid" INT
  local pid
  for _ in $(seq 1 30); do
    pid=$(core_pid) || break
    sleep 0.1
  done
  pid=$(core_pid) && stop_pid "$pid" KILL
  stop_pid "$server_pid" TERM
  rm -rf "$dir"
}
trap cleanup EXIT

die() {
  echo "bench: $*" >&2
  exit 1
}

# CPU ticks (utime + stime) of one process itself; fields 14 and 15 counted after the name.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
# Nanoseconds on a CPU of all threads of one process, from the scheduler (finer than the ticks).
run_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
kib_field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

[ -x "$build_dir/bin/qwk3" ] && [ -x "$build_dir/bin/qwk-samplecore" ] ||
  cmake --build "$build_dir" --target qwk3 qwk-samplecore >/dev/null ||
  die "build qwk3 and qwk-samplecore first (cmake -S . -B $build_dir -G Ninja)"

mkdir "$dir/server" "$dir/client"
python3 -B tools/server/qwk_server.py --host 127.0.0.1 --port-file "$dir/server/ports.json" \
  --journal "$dir/server/journal.jsonl" --size-factor "$size_factor" \
  >/dev/null 2>"$dir/server/server.err" </dev/null &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s "$dir/server/ports.json" ] && break
  sleep 0.1
done
read -r primary secondary < <(python3 -c '
import json, sys
ports = json.load(open(sys.argv[1]))["ports"]
print(ports["primary"], ports["secondary"])' "$dir/server/ports.json") || die "the server did not start"

printf '[settings]\nusername=bench\nteam=0\nasknet=no\nmachineid=1\n\n[servers]\nprimary=127.0.0.1:%s\nsecondary=127.0.0.1:%s\n' \
  "$primary" "$secondary" >"$dir/client/client.cfg"
[ -n "${BENCH_SCHEDULE:-}" ] && printf '\n[schedule]\n%s\n' "$BENCH_SCHEDULE" >>"$dir/client/client.cfg"
cp "$build_dir/bin/qwk-samplecore" "$dir/client/$core_file"
chmod 755 "$dir/client/$core_file"

(
  cd "$dir/client" &&
    exec env QWK_REGISTRY_DIR="$dir/registry" "$build_dir/bin/qwk3" -local </dev/null >/dev/null 2>&1
) &
client_pid=$!

core=""
for _ in $(seq 1 300); do
  core=$(core_pid) && break
  kill -0 "$client_pid" 2>/dev/null || die "qwk3 ended before running a core"
  sleep 0.1
done
[ -n "$core" ] || die "no core started within 30 s"
sleep 1 # let the core's start-up pass

client_start=$(cpu_ticks "$client_pid")
client_ns_start=$(run_ns "$client_pid")
core_start=$(cpu_ticks "$core")
t_start=$(date +%s.%N)
sleep "$window_s"
kill -0 "$core" 2>/dev/null || die "the core ended inside the window; raise BENCH_SIZE_FACTOR"
client_end=$(cpu_ticks "$client_pid")
client_ns_end=$(run_ns "$client_pid")
core_end=$(cpu_ticks "$core")
t_end=$(date +%s.%N)
hwm=$(kib_field "$client_pid" VmHWM)
rss=$(kib_field "$client_pid" VmRSS)
threads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$client_pid/status")

awk -v c0="$client_start" -v c1="$client_end" -v k0="$core_start" -v k1="$core_end" \
  -v t0="$t_start" -v t1="$t_end" -v hz="$ticks_per_s" -v hwm="$hwm" -v rss="$rss" \
  -v threads="$threads" -v sf="$size_factor" -v n0="$client_ns_start" -v n1="$client_ns_end" 'BEGIN {
  wall = t1 - t0
  client = (c1 - c0) / hz
  core = (k1 - k0) / hz
  printf "unit: 256 particles, 2000 steps x size factor %d; window %.1f s of the core'"'"'s run\n", sf, wall
  printf "qwk3 CPU time:        %.3f s in the window = %.3f CPU seconds per minute (%.3f%% of one CPU)\n",
         client, client * 60 / wall, client * 100 / wall
  printf "qwk3 scheduler time:  %.4f s in the window = %.4f CPU seconds per minute (its threads'"'"' run time)\n",
         (n1 - n0) / 1e9, (n1 - n0) / 1e9 * 60 / wall
  printf "core CPU time:        %.2f s in the window = %.2f CPU seconds per minute\n", core, core * 60 / wall
  printf "core CPU / wall time: %.3f\n", core / wall
  if (core > 0) printf "qwk3 / core:          %.5f\n", client / core
  printf "qwk3 peak resident:   %d KiB (VmHWM), now %d KiB (VmRSS), %d threads\n", hwm, rss, threads
  printf "(CPU times are counted in ticks of 1/%d s)\n", hz
}'
