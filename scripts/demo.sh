#!/usr/bin/env bash
# The client at work: builds qwk3 and the sample core, starts the reference project server on
# loopback, runs "qwk3 -local" in a fresh client directory until the server has accepted a few
# units, shows what happened and stops everything. Ends with DEMO SUCCEEDED or DEMO FAILED.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

# Units the server must accept before the demo stops the client.
units_wanted=${DEMO_UNITS:-3}
# Longest wait for those units (a unit takes a few seconds, most of it the client's polling).
wait_limit_s=90

# Build directory (the usual one unless told otherwise).
build_dir=${QWK_BUILD_DIR:-build}
# The reference server issues units of core type 0xa0 by default; the unit names its core by that.
core_file=QwkCore_a0.exe

server_pid=""
client_pid=""
demo_dir=""

source scripts/lib/processes.sh

say() { printf '\n== %s\n' "$*"; }

fail() {
  echo "demo: $*" >&2
  finish 1
}

# Pids of live processes running this demo's core executable (a core outlives its client only
# for the moment it takes to notice the stop).
core_pids() { pids_of_executable "$demo_dir/client/$core_file"; }

finish() {
  local status=$1
  trap - EXIT INT TERM
  stop_pid "$client_pid" INT
  if [ -n "$demo_dir" ]; then
    for pid in $(core_pids); do stop_pid "$pid" KILL; done
  fi
  stop_pid "$server_pid" TERM
  if [ "$status" -eq 0 ]; then
    echo
    echo "DEMO SUCCEEDED (files kept in $demo_dir)"
  else
    echo
    echo "DEMO FAILED${demo_dir:+ (files kept in $demo_dir)}"
  fi
  exit "$status"
}
trap 'finish 1' EXIT INT TERM

say "Set-up: Debian packages"
bash scripts/setup.sh || fail "set-up failed"

say "Build: qwk3, qwk-samplecore, qwk-bundle and qwk-status"
cmake -S . -B "$build_dir" -G Ninja >/dev/null || fail "cmake configuration failed"
cmake --build "$build_dir" --target qwk3 qwk-samplecore qwk-bundle qwk-status qwk-ctl || fail "build failed"

demo_dir=$(mktemp -d /tmp/qwk-demo.XXXXXX)
mkdir "$demo_dir/server" "$demo_dir/server/cores" "$demo_dir/client"
journal=$demo_dir/server/journal.jsonl
port_file=$demo_dir/server/ports.json

# The client has no core yet: it downloads the sample core as a bundle signed with the development
# key (which this build trusts), verifies the signature and only then runs it.
say "Signing the sample core with the development key"
"$build_dir/bin/qwk-bundle" sign --key keys/development_private.blob --core "$build_dir/bin/qwk-samplecore" \
  --out "$demo_dir/server/cores/Core_a0.qwk" || fail "signing the core failed"
ls -l "$demo_dir/server/cores"

say "Reference project server on 127.0.0.1"
python3 -B tools/server/qwk_server.py --host 127.0.0.1 --port-file "$port_file" \
  --journal "$journal" --core-dir "$demo_dir/server/cores" >"$demo_dir/server/server.out" 2>"$demo_dir/server/server.err" </dev/null &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s "$port_file" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server did not start: $(cat "$demo_dir/server/server.err")"
  sleep 0.1
done
[ -s "$port_file" ] || fail "the server wrote no port file"
read -r primary secondary < <(python3 -c '
import json, sys
ports = json.load(open(sys.argv[1]))["ports"]
print(ports["primary"], ports["secondary"])' "$port_file")
cat "$port_file"
echo

say "Client directory $demo_dir/client"
cat >"$demo_dir/client/client.cfg" <<EOF
[settings]
username=demo
team=0
asknet=no
machineid=1

[servers]
primary=127.0.0.1:$primary
secondary=127.0.0.1:$secondary
EOF
cat "$demo_dir/client/client.cfg"
ls -l "$demo_dir/client"

say "Running qwk3 -local until the server has accepted $units_wanted units"
(
  cd "$demo_dir/client" &&
    exec env QWK_REGISTRY_DIR="$demo_dir/registry" no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 \
      "$repo/$build_dir/bin/qwk3" -local </dev/null >"$demo_dir/client/console.txt" 2>&1
) &
client_pid=$!

accepted_count() {
  python3 -c '
import json, sys
n = 0
try:
    for line in open(sys.argv[1]):
        e = json.loads(line)
        if e["kind"] == "results" and e["reply"].get("ack") == 400:
            n += 1
except (OSError, ValueError):
    pass
print(n)' "$journal"
}

accepted=0
start=$SECONDS
while [ "$accepted" -lt "$units_wanted" ]; do
  kill -0 "$client_pid" 2>/dev/null || fail "qwk3 ended by itself"
  [ $((SECONDS - start)) -lt "$wait_limit_s" ] || fail "only $accepted units accepted in ${wait_limit_s} s"
  sleep 0.5
  new=$(accepted_count)
  if [ "$new" != "$accepted" ]; then
    accepted=$new
    echo "  $accepted of $units_wanted units accepted after $((SECONDS - start)) s"
  fi
done

# What a volunteer sees of the running client without disturbing it, in the three forms, once the
# next unit is under way.
for _ in $(seq 1 40); do
  "$build_dir/bin/qwk-status" --json "$demo_dir/client" | python3 -c '
import json, sys
unit = json.load(sys.stdin)[0]["current_unit"]
sys.exit(0 if unit and (unit["progress_ratio"] or 0) > 0 else 1)' && break
  sleep 0.25
done
for form in "" --json --prometheus; do
  say "qwk-status $form while the client runs"
  "$build_dir/bin/qwk-status" $form "$demo_dir/client" || fail "qwk-status $form failed"
done

say "Stopping qwk3 (SIGINT to pid $client_pid)"
kill -INT "$client_pid"
client_status=0
wait "$client_pid" || client_status=$?
client_pid=""
echo "qwk3 exit status: $client_status"
for _ in $(seq 1 50); do
  [ -z "$(core_pids)" ] && break
  sleep 0.1
done
leftover=$(core_pids)

say "Units the server accepted (from its journal)"
python3 -c '
import json, sys
units = {}
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["kind"] == "work" and e["reply"].get("unit_serial") is not None:
        units[e["reply"]["unit_serial"]] = e["reply"]["unit_name"]
    if e["kind"] == "results":
        check = e.get("check") or {}
        print("  unit %-3s %-20s ack %s  (%s)" % (check.get("unit_serial"), check.get("unit_name"),
                                                 e["reply"].get("ack"), check.get("reason")))
errors = [e for e in map(json.loads, open(sys.argv[1])) if e["errors"]]
print("  %d units issued, %d requests with errors" % (len(units), len(errors)))' "$journal"

log=$demo_dir/client/QWKlog.txt
# The log without line-end CRs and without the core's many progress lines.
quiet_log() { tr -d '\r' <"$log" | grep -v -e 'Finished [0-9]* of' -e 'Writing local files (checkpoint'; }
say "Client log (excerpt, progress lines left out)"
quiet_log | sed -n '/Arguments:/,$p' | head -n 32
echo "  [...]"
quiet_log | tail -n 12

say "The signed core download (from the log)"
quiet_log | grep -e 'Downloading new core' -e 'Core download:' -e 'Core successfully engaged' | head -n 14

say "unitinfo.txt"
cat "$demo_dir/client/unitinfo.txt"
say "MyQuillwork.html (text only)"
sed -e 's/<[^>]*>//g' -e '/^[[:space:]]*$/d' "$demo_dir/client/MyQuillwork.html" | head -n 12
say "Completed units counted in client.cfg"
grep '^local=' "$demo_dir/client/client.cfg" || echo "  (none)"

# The verdict: the units were accepted, the client stopped cleanly and left no core behind.
[ "$client_status" -eq 0 ] || fail "qwk3 exited with status $client_status"
tail -n 1 "$log" | tr -d '\r' | grep -q '^Quillwork Client Shutdown\.$' || fail "the log does not end with the shutdown line"
[ -z "$leftover" ] || fail "core processes left running: $leftover"
[ "$(accepted_count)" -ge "$units_wanted" ] || fail "too few units accepted"
quiet_log | grep -q '+ Core successfully engaged' || fail "the client did not download and verify its core"
finish 0
