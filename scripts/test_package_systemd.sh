#!/usr/bin/env bash
# Proves the Debian package under a real systemd: a minimal Debian 12 root made with debootstrap
# (kept in build-systemd-test/base and reused), booted with systemd-nspawn on a private network
# with only loopback, the reference server running inside it. Installs the package, configures the
# service, has a unit computed and accepted, has a probe in the core's place report from inside the
# service what a core can write (with the core's confinement off and on), interrupts
# quillwork-configure and has its dialogue try to push input into the administrator's terminal,
# stops the service (the core checkpoints, nothing of the unit is left), starts it again (the unit
# resumes), upgrades the package while the service runs (the unit survives), crashes the client
# until the unit gives up, runs the metrics timer's service while the client's user attacks it,
# removes the package with the timer enabled and purges it. Prints each step; the last line says
# SUCCEEDED or FAILED.
# Stops every process it started by its pid. Needs root; the first run downloads the Debian packages
# of the root (about a minute), later runs reuse it and take about three to four minutes.
#
#   bash scripts/test_package_systemd.sh [--skip-unavailable] [bin dir with qwk-samplecore and qwk-bundle, default build/bin]
#
# With --skip-unavailable (the test command passes it) a machine that cannot make or boot the
# Debian root (no mirror reachable, no container support) skips the test with the reason instead
# of failing; everything from the boot on still fails as usual.
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
skip_unavailable=0
if [ "${1:-}" = --skip-unavailable ]; then
  skip_unavailable=1
  shift
fi
bin_dir=$(realpath "${1:-build/bin}")
cache=$source_dir/build-systemd-test
base=$cache/base
root=$cache/root
mkdir -p "$cache"
# Inside the container: the test's own files, and the reference server's fixed ports (the
# container's network is its own, so they collide with nothing).
test_dir=/opt/qwk-test
primary_port=18080
secondary_port=18081
results_port=18082
# Units pace themselves over this long, so that each stop lands in the middle of one.
unit_run_ms=30000
# Upper bound of every wait; only a broken step reaches it.
wait_limit=180
# node_exporter's textfile directory, which the metrics timer's service writes into.
textfile_dir=/var/lib/prometheus/node-exporter
# Runs of the metrics service while the client's user attacks it.
attack_runs=20
# Crashes after which the unit must have given up restarting the client: one more than the unit's
# restarts allowed within its interval.
crashes=7

nspawn_pid=""
watcher_pid=""
leader=""
step_number=0

say() { echo "systemd test: $*"; }
step() {
  step_number=$((step_number + 1))
  echo "== step $step_number: $*"
}
# Stops what the test started: the output watcher and the container; removes the container's root.
stop_started() {
  [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null && wait "$watcher_pid" 2>/dev/null
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    # nspawn powers the container off on SIGTERM; a container that hangs is killed.
    kill -TERM "$nspawn_pid" 2>/dev/null
    for _ in $(seq 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 1; done
    kill -KILL "$nspawn_pid" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null
  fi
  rm -rf "$root"
}
# Only a run that reached its last line succeeded: a run ended by a signal also leaves status 0 here.
completed=0
finish() {
  local status=$?
  stop_started
  if [ $status -eq 0 ] && [ $completed -eq 1 ]; then
    echo "SYSTEMD PACKAGE TEST SUCCEEDED"
  else
    echo "SYSTEMD PACKAGE TEST FAILED (at step $step_number)"
  fi
}
trap finish EXIT
# unavailable <reason>: this machine cannot run the test at all.
unavailable() {
  if [ $skip_unavailable -eq 1 ]; then
    trap - EXIT
    say "$*" >&2
    stop_started
    echo "SYSTEMD PACKAGE TEST SKIPPED: this machine cannot make or boot a Debian root"
    exit 0
  fi
  fail "$@"
}
fail() {
  say "FAILED: $*" >&2
  if [ -n "${leader:-}" ]; then
    in_container journalctl -u quillwork.service --no-pager >"$cache/journal.txt" 2>&1
    say "the service's journal is in $cache/journal.txt" >&2
  fi
  exit 1
}

in_container() {
  nsenter --target "$leader" --all -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"
}
# wait_for <what> <command...>: runs the command once a second until it succeeds.
wait_for() {
  local what=$1
  shift
  for _ in $(seq "$wait_limit"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 1
  done
  fail "no $what within $wait_limit s"
}
journal_has() { in_container journalctl -u quillwork.service --no-pager -o cat | grep -F -e "$1" >/dev/null; }
accepted_count() {
  grep -c '"ack": 400' "$root$test_dir/journal.jsonl" 2>/dev/null || echo 0
}
at_least_accepted() { [ "$(accepted_count)" -ge "$1" ]; }
# The core's log of the unit being computed: the newest one (a returned unit's log is deleted).
newest_core_log() { ls -t "$root"/var/lib/quillwork/work/logfile_*.txt 2>/dev/null | head -n 1; }
count_in() { grep -cF "$2" "$1" 2>/dev/null; }
reaches() { [ "$(count_in "$1" "$2")" -ge "$3" ]; }
# A unit that has made a few steps and is far from its end.
unit_under_way() {
  local log
  log=$(newest_core_log)
  [ -n "$log" ] && reaches "$log" "Finished " 10 && ! reaches "$log" "Finished the unit" 1
}
unit_tasks() { in_container systemctl show -P TasksCurrent quillwork.service; }

if [ "$(id -u)" -ne 0 ]; then
  trap - EXIT
  echo "SYSTEMD PACKAGE TEST SKIPPED: it must run as root"
  exit 0
fi
for tool in debootstrap systemd-nspawn nsenter; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/setup.sh installs it)"
done
[ -x "$bin_dir/qwk-samplecore" ] && [ -x "$bin_dir/qwk-bundle" ] || fail "build $bin_dir first"

step "build the package twice (revisions 1 and 2), with the development key"
first=$(bash scripts/package.sh --dev-key --revision 1 | tail -n 1) || fail "package build"
second=$(bash scripts/package.sh --dev-key --revision 2 | tail -n 1) || fail "package build"
say "$(basename "$first") and $(basename "$second")"

step "a minimal Debian 12 root (debootstrap, reused once made)"
if [ ! -f "$base/.complete" ]; then
  rm -rf "$base"
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  [ -n "$mirror" ] || unavailable "no Debian mirror in this machine's apt sources"
  debootstrap --variant=minbase \
    --include=systemd,systemd-sysv,adduser,libcurl4,libbz2-1.0,python3,procps \
    bookworm "$base" "$mirror" >"$cache/debootstrap.log" 2>&1 || unavailable "debootstrap (see $cache/debootstrap.log)"
  touch "$base/.complete"
fi
rm -rf "$root"
cp -a "$base" "$root"
mkdir -p "$root$test_dir/server" "$root$test_dir/cores"
cp tools/server/*.py "$root$test_dir/server/"
cp "$first" "$second" "$root$test_dir/"
"$bin_dir/qwk-bundle" sign --key keys/development_private.blob --core "$bin_dir/qwk-samplecore" \
  --out "$root$test_dir/cores/Core_a0.qwk" >/dev/null || fail "signing the sample core"
# For a while the server hands out, in the sample core's place, a probe that reports what a core can
# write from inside the service.
mkdir -p "$root$test_dir/sample" "$root$test_dir/probe"
cp "$root$test_dir/cores/Core_a0.qwk" "$root$test_dir/sample/"
"$bin_dir/qwk-bundle" sign --key keys/development_private.blob --core tests/package/probe_core.py \
  --out "$root$test_dir/probe/Core_a0.qwk" >/dev/null || fail "signing the probe core"
cp tests/package/configure_session.py tests/package/textfile_attack.py "$root$test_dir/"
mkdir -p "$root$textfile_dir"
echo "[{\"cmd\": \"set\", \"unit\": {\"run_ms\": $unit_run_ms}}]" >"$root$test_dir/faults.json"
say "root ready in $root"

step "boot it (systemd-nspawn --register=no --keep-unit -b, private network)"
# The container's own system-call filter refuses the Landlock calls (EPERM) unless told otherwise; on
# a machine the unit's filter is the only one, and that one admits them.
systemd-nspawn --register=no --keep-unit -b -D "$root" --private-network --machine=qwk-systemd-test \
  --system-call-filter="landlock_create_ruleset landlock_add_rule landlock_restrict_self" \
  </dev/null >"$cache/console.log" 2>&1 &
nspawn_pid=$!
leader=""
for _ in $(seq 60); do
  for child in $(cat /proc/"$nspawn_pid"/task/*/children 2>/dev/null); do
    [ "$(cat /proc/"$child"/comm 2>/dev/null)" = systemd ] && leader=$child
  done
  [ -n "$leader" ] && break
  sleep 1
done
[ -n "$leader" ] || unavailable "the container's systemd did not start (see $cache/console.log)"
state=$(timeout "$wait_limit" nsenter --target "$leader" --all -- systemctl is-system-running --wait)
say "container systemd (pid $leader on this machine) is $state"
case $state in running | degraded) ;; *) unavailable "the container did not boot ($state)" ;; esac

step "the reference server inside, on loopback"
in_container systemd-run --quiet --unit=qwk-reference-server python3 -B "$test_dir/server/qwk_server.py" \
  --host 127.0.0.1 --primary-port $primary_port --secondary-port $secondary_port \
  --results-port $results_port --journal "$test_dir/journal.jsonl" --core-dir "$test_dir/cores" \
  --faults "$test_dir/faults.json" --particles 64 --steps 400 || fail "starting the server"
wait_for "server" in_container python3 -c \
  "import socket; socket.create_connection(('127.0.0.1', $primary_port), 2)"
say "listening on 127.0.0.1:$primary_port"

step "apt install ./$(basename "$first")"
in_container apt-get install -y -q "$test_dir/$(basename "$first")" >"$cache/install.log" 2>&1 ||
  fail "apt install (see $cache/install.log)"
grep -q "DEVELOPMENT core-signing key" "$cache/install.log" || fail "no development-key warning"
say "installed; it warned: $(grep -m1 WARNING "$cache/install.log")"
owner=$(in_container stat -c '%U:%G %a' /var/lib/quillwork)
[ "$owner" = "quillwork:quillwork 710" ] || fail "state directory $owner"
in_container getent passwd quillwork | grep -q ':/var/lib/quillwork:/usr/sbin/nologin$' || fail "system user"
[ "$(in_container systemctl is-enabled quillwork.service)" = enabled ] || fail "the unit is not enabled"
[ "$(in_container systemctl is-active quillwork.service)" = inactive ] || fail "started before configuration"
say "user quillwork, /var/lib/quillwork 0710, unit enabled and not yet started"

step "quillwork-configure (user name and team on standard input)"
# Point the client at the server inside the container; the dialogue keeps what it does not ask.
in_container sh -c "umask 077 && printf '[servers]\nprimary=127.0.0.1:$primary_port\nsecondary=127.0.0.1:$secondary_port\n[core]\nconfine=on\n' \
  >/var/lib/quillwork/client.cfg && chown quillwork:quillwork /var/lib/quillwork/client.cfg"
printf 'systemd-tester\n7\n' | in_container quillwork-configure >"$cache/configure.log" 2>&1 ||
  fail "quillwork-configure (see $cache/configure.log)"
grep -q '^username=systemd-tester$' "$root/var/lib/quillwork/client.cfg" || fail "user name not saved"
grep -q '^team=7$' "$root/var/lib/quillwork/client.cfg" || fail "team not saved"
[ "$(in_container systemctl is-active quillwork.service)" = active ] || fail "the service did not start"
say "client.cfg saved by the dialogue; the service started"

step "a unit computed and accepted"
wait_for "accepted unit" at_least_accepted 1
journal_has "Quillwork Client Version" || fail "the client's banner is not in the journal"

step "an administrator in group quillwork steers the service; a user outside it is refused"
in_container useradd --create-home --groups quillwork qwk-admin || fail "adding the administrator"
in_container useradd --create-home qwk-outsider || fail "adding the outsider"
as_admin() { in_container runuser -u qwk-admin -- qwk-ctl /var/lib/quillwork "$@"; }
# The core the client runs now, as its status tells (its pid inside the container).
service_core() { as_admin status | sed -n 's/.*"core_pid":\([0-9][0-9]*\).*/\1/p'; }
core_state() { in_container awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat"; }
second_unit_running() {
  [ "$(in_container journalctl -u quillwork.service --no-pager -o cat | grep -c "Working on Unit")" -ge 2 ] &&
    [ -n "$(service_core)" ]
}
# The next unit has just started: its core computes for most of a unit's run time.
wait_for "the next unit's core" second_unit_running
socket_mode=$(in_container stat -c '%G %a' /var/lib/quillwork/qwk3.sock)
[ "$socket_mode" = "quillwork 660" ] || fail "control socket $socket_mode"
core=$(service_core)
[ "$(as_admin pause)" = paused ] || fail "the administrator's pause"
[ "$(core_state "$core")" = T ] || fail "the core $core is not stopped after the pause"
journal_has "+ Steering: paused, asked by overflow uid" ||
  fail "the pause is not logged with the overflow uid of a user outside the unit's user namespace"
outsider=$(in_container runuser -u qwk-outsider -- qwk-ctl /var/lib/quillwork status 2>&1) &&
  fail "the outsider got an answer: $outsider"
case $outsider in *"permission denied"*) ;; *) fail "the outsider was not refused: $outsider" ;; esac
[ "$(core_state "$core")" = T ] || fail "the outsider's attempt changed the core"
[ "$(as_admin resume)" = running ] || fail "the administrator's resume"
[ "$(core_state "$core")" != T ] || fail "the core $core is still stopped after the resume"
accepted_before=$(accepted_count)
as_admin finish >/dev/null || fail "the administrator's finish"
unit_inactive() { [ "$(in_container systemctl is-active quillwork.service)" = inactive ]; }
wait_for "the service ended by finish" unit_inactive
[ "$(in_container systemctl show -p ExecMainStatus --value quillwork.service)" = 0 ] ||
  fail "the client did not end with status 0 after finish"
[ "$(accepted_count)" -gt "$accepted_before" ] || fail "finish did not return the unit"
say "paused (core $core in state T), resumed, finished with status 0; the outsider: $outsider"
in_container systemctl start quillwork.service || fail "starting the service again"
journal_has "Working on Unit" || fail "no unit start in the journal"
journal_has " of 400 steps (" || fail "no progress of the unit in the journal"
say "accepted units: $(accepted_count); journal lines of quillwork: $(in_container journalctl -u quillwork.service --no-pager -o cat | wc -l)"

step "from inside, as the service's core, with its confinement off and on: what it can write"
probe_lines() { in_container journalctl -u quillwork.service --no-pager -o cat | sed -n 's/^core probe: //p'; }
probe_reports() { [ "$(probe_lines | grep -cx done)" -ge "$1" ]; }
state_dir=/var/lib/quillwork
# use_core <sample|probe> <on|off>: the core the server hands out and the client's confinement
# setting, for the next start of the service; the client downloads the core again.
use_core() {
  in_container systemctl stop quillwork.service
  cp "$root$test_dir/$1/Core_a0.qwk" "$root$test_dir/cores/Core_a0.qwk"
  rm -f "$root$state_dir/QwkCore_a0.exe" "$root$state_dir/Core_a0.qwk"
  in_container sed -i "s/^confine=.*/confine=$2/" "$state_dir/client.cfg"
}
# probe_as_core <on|off>: runs the probe once as the service's core; its report in $probe.
probe_as_core() {
  local reports
  reports=$(probe_lines | grep -cx done)
  use_core probe "$1"
  in_container systemctl start quillwork.service
  wait_for "the probe's report (confine=$1)" probe_reports $((reports + 1))
  # The probe ends as a core that was told to stop, and the client ends with it.
  wait_for "the client's end after the probe" unit_inactive
  probe=$(probe_lines | awk '/^start / { report = "" } { report = report $0 "\n" } END { printf "%s", report }')
  say "confine=$1: $(echo "$probe" | head -n 1)"
}
# writable_only <pattern>: every directory the probe could write matches the extended pattern.
writable_only() {
  local outside
  outside=$(echo "$probe" | sed -n 's/^writable //p' | grep -Ev "^($1)\$")
  [ -z "$outside" ] || fail "the core can write outside its places: $(echo $outside)"
}
can() { echo "$probe" | grep -qx "can write $1" || fail "the core cannot write $1"; }
cannot() { echo "$probe" | grep -qx "cannot write $1" || fail "the core can write $1"; }
writable_list() { echo "$probe" | sed -n 's/^writable //p' | grep -v "^$state_dir/." | tr '\n' ' '; }
walked() { echo "$probe" | sed -n 's/^walked \([0-9]*\) directories.*/\1/p'; }

# The unit's sandbox alone: the state directory, the semaphores' /dev/shm, and the unit's private
# /tmp, /var/tmp and message queues; nothing else.
probe_as_core off
writable_only "$state_dir(/.*)?|/dev/shm|/tmp|/var/tmp|/dev/mqueue"
for dir in $state_dir /dev/shm /tmp /var/tmp; do can "$dir"; done
for dir in /run /run/lock /var/lib; do cannot "$dir"; done
for dir in /tmp /var/tmp /dev/mqueue; do
  in_container test -e "$dir/qwk-probe-private" && fail "what the core left in $dir is seen outside the service"
done
say "confine=off: of $(walked) directories, writable $(writable_list)(and below $state_dir); /tmp, /var/tmp and /dev/mqueue private"
# With the core's confinement as well: its work directory and /dev/shm.
probe_as_core on
writable_only "$state_dir/work(/.*)?|/dev/shm"
for dir in $state_dir/work /dev/shm; do can "$dir"; done
for dir in $state_dir /tmp /var/tmp /run /run/lock /var/lib; do cannot "$dir"; done
say "confine=on: of $(walked) directories it could list, writable only $(echo "$probe" | sed -n 's/^writable //p' | tr '\n' ' ')and /dev/shm"

use_core sample on
journal_progress() { in_container journalctl -u quillwork.service --no-pager -o cat | grep -c " steps ("; }
progress=$(journal_progress)
in_container systemctl start quillwork.service
progressed() { [ "$(journal_progress)" -ge $((progress + 3)) ]; }
wait_for "the sample core going on with the unit" progressed
semaphores=$(in_container find /dev/shm -user quillwork -printf '%f\n' | sort)
[ "$(echo "$semaphores" | grep -Ec '^sem\.[0-9A-F]{16}-SIG(TERM|INT)$')" = 4 ] &&
  [ "$(echo "$semaphores" | wc -l)" = 4 ] || fail "the service's /dev/shm holds: $(echo $semaphores)"
say "the service's files in /dev/shm: the client's and the core's semaphores, $(echo $semaphores)"

# A whole unit returned by the confined sample core, downloaded and verified again, with the
# confinement line of its start.
step "the core confined (confine=on) under the unit: a unit returned"
use_core sample on
before=$(accepted_count)
journal_before=$(in_container journalctl -u quillwork.service --no-pager -o cat | wc -l)
in_container systemctl start quillwork.service || fail "systemctl start"
wait_for "a unit returned by the confined core" at_least_accepted $((before + 1))
restarted=$(in_container journalctl -u quillwork.service --no-pager -o cat | tail -n +$((journal_before + 1)))
confinement=$(grep -m1 "Core confinement: " <<<"$restarted")
case "$confinement" in
  *"Core confinement: files, "*"system calls ("*) ;;
  *) fail "the core is not confined under the unit: ${confinement:-no confinement line}" ;;
esac
grep -qF "Core confinement missing" <<<"$restarted" && fail "a piece of the confinement is missing under the unit"
grep -qF -- "- The core runs without" <<<"$restarted" && fail "a step of the confinement failed in the core"
grep -qF "+ Core successfully engaged" <<<"$restarted" || fail "the sample core was not downloaded again"
say "$confinement"
say "accepted units: $(accepted_count), the last by the confined sample core"

step "quillwork-configure: its dialogue cannot push input into the administrator's terminal"
in_container python3 -B "$test_dir/configure_session.py" inject || fail "input pushed into the terminal"

step "quillwork-configure interrupted at its first question (Ctrl-C, lost terminal, SIGTERM)"
in_container python3 -B "$test_dir/configure_session.py" interrupt INT HUP TERM || fail "an interrupted quillwork-configure"
# The restarted client's core goes on computing: progress lines keep coming (counted in the journal,
# since a unit that ends meanwhile takes its core log with it).
progress_lines() { in_container journalctl -u quillwork.service --no-pager -o cat | grep -c "Finished [0-9]* of"; }
progress_since() { [ "$(progress_lines)" -ge "$1" ]; }
wait_for "progress after the restarts" progress_since $(($(progress_lines) + 3))

step "journal priorities: the client's error lines at priority error, its progress at info"
# The client's children are its cores.
client_core() { in_container pgrep -P "$(in_container systemctl show -P MainPID quillwork.service)"; }
wait_for "a running core" client_core
core_pid=$(client_core | head -n 1)
[ -n "$core_pid" ] || fail "no core to crash"
# A core that dies of its own fault: the client logs an error and replaces the unit.
in_container kill -SEGV "$core_pid" || fail "crashing the core"
wait_for "the crash in the journal" journal_has "Client-core communications error: ERROR 0x8b"
warnings=$(in_container journalctl -u quillwork.service --no-pager -o cat -p warning)
echo "$warnings" | grep -F "Client-core communications error: ERROR 0x8b" >/dev/null ||
  fail "the error line is not at priority warning or above"
echo "$warnings" | grep -F "Working on Unit" >/dev/null && fail "progress lines reach priority warning"
in_container journalctl -u quillwork.service --no-pager -o cat -p info | grep -F "Working on Unit" >/dev/null ||
  fail "no progress line at priority info"
say "journalctl -p warning shows $(echo "$warnings" | wc -l) lines of the client, among them: $(echo "$warnings" | grep -m1 -F "ERROR 0x8b")"

step "systemctl stop while the next unit is computed"
wait_for "unit under way" unit_under_way
log=$(newest_core_log)
in_container systemctl stop quillwork.service || fail "systemctl stop"
journal_has "Quillwork Client Shutdown." || fail "no shutdown line in the journal"
reaches "$log" "Stopped by signal 2; exiting." 1 || fail "the core was not stopped by the client"
# The core's last lines, copied into the client's output, come before the client's last line.
last_lines=$(in_container journalctl -u quillwork.service --no-pager -o cat |
  grep -F -e "Stopped by signal 2; exiting." -e "Quillwork Client Shutdown." | tail -n 2)
[ "$(echo "$last_lines" | head -n 1 | grep -cF "Stopped by signal 2; exiting.")" = 1 ] &&
  [ "$(echo "$last_lines" | tail -n 1 | grep -cF "Quillwork Client Shutdown.")" = 1 ] ||
  fail "the core's stop did not reach the journal before the shutdown line: $last_lines"
checkpoint=$(grep "Writing local files (checkpoint" "$log" | tail -n 1)
[ -s "$root/var/lib/quillwork/work/current.xyz" ] || fail "no checkpoint file"
result=$(in_container systemctl show -P Result quillwork.service)
status=$(in_container systemctl show -P ExecMainStatus quillwork.service)
[ "$result" = success ] && [ "$status" = 0 ] || fail "stop ended with result $result, status $status"
tasks=$(unit_tasks)
[ -z "$tasks" ] || [ "$tasks" = 0 ] || [ "$tasks" = "[not set]" ] || fail "$tasks processes of the unit left"
in_container pgrep -f QwkCore_ >/dev/null && fail "a core still runs"
say "$(basename "$log"): core stopped by signal 2 after \"$checkpoint\"; shutdown line in the journal; result $result, status $status; nothing left"

step "systemctl start: the unit resumes from its checkpoint"
in_container systemctl start quillwork.service || fail "systemctl start"
stop_step=${checkpoint##* }
stop_step=${stop_step%)}
wait_for "resumption" reaches "$log" "Resuming from the checkpoint at step $stop_step of" 1
say "$(grep "Resuming from the checkpoint" "$log" | tail -n 1)"

step "upgrade to $(basename "$second") while the service runs"
wait_for "progress after the resumption" reaches "$log" "Finished " $(($(count_in "$log" "Finished ") + 3))
accepted_before=$(accepted_count)
# The restarted client deletes the core's log of the stopped run when it starts the core again, so
# a watcher keeps a copy of it as soon as it shows the stop.
stopped_copy=$cache/stopped-run.txt
rm -f "$stopped_copy"
(
  for _ in $(seq $((wait_limit * 10))); do
    if grep -qF "Stopped by signal 2; exiting." "$log" 2>/dev/null; then
      cp "$log" "$stopped_copy"
      exit 0
    fi
    sleep 0.1
  done
) &
watcher_pid=$!
in_container apt-get install -y -q "$test_dir/$(basename "$second")" >"$cache/upgrade.log" 2>&1 ||
  fail "apt upgrade (see $cache/upgrade.log)"
[ "$(in_container dpkg-query -W -f '${Version}' quillwork)" = 3.25-2+devkey ] || fail "not upgraded"
[ "$(in_container systemctl is-active quillwork.service)" = active ] || fail "the service does not run after the upgrade"
wait "$watcher_pid"
watcher_pid=""
[ -f "$stopped_copy" ] || fail "the upgrade did not stop the core in order"
checkpoint=$(grep "Writing local files (checkpoint" "$stopped_copy" | tail -n 1)
say "the upgrade's restart stopped the core by signal 2 after \"$checkpoint\""
resume_step=${checkpoint##* }
resume_step=${resume_step%)}
wait_for "resumption after the upgrade" reaches "$log" "Resuming from the checkpoint at step $resume_step of" 1
say "$(grep "Resuming from the checkpoint" "$log" | tail -n 1)"
wait_for "the unit accepted after the upgrade" at_least_accepted $((accepted_before + 1))
say "the unit survived the upgrade and was accepted (accepted units: $(accepted_count))"

step "the client crashes (SIGSEGV): systemctl start, then $crashes crashes in a row"
unit_running() { [ "$(in_container systemctl show -P SubState quillwork.service)" = running ]; }
# A crash is seen once the unit has left its running state (a process that dumps core takes a while).
crash_client() {
  in_container systemctl kill --kill-whom=main --signal=SIGSEGV quillwork.service || return 1
  wait_for "the crash seen by systemd" not_running
}
not_running() { ! unit_running; }
restart_delay=$(in_container systemctl show -P RestartUSec quillwork.service)
[ "$restart_delay" = 10s ] || fail "the unit waits $restart_delay before a restart"
wait_for "the client running" unit_running
crash_client || fail "no client to crash"
started_at=$EPOCHREALTIME
in_container systemctl start quillwork.service || fail "systemctl start after a crash"
start_seconds=$(awk -v a="$started_at" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
say "systemctl start after the crash returned after $start_seconds s (the unit restarts after $restart_delay)"
# Every start so far counts towards the unit's limit (a start that waits for a pending restart even
# twice); the count starts afresh here.
in_container systemctl reset-failed quillwork.service
for crash in $(seq "$crashes"); do
  wait_for "the client running again before crash $crash" unit_running
  crash_client || fail "no client to crash at crash $crash"
done
gave_up() {
  [ "$(in_container systemctl show -P ActiveState quillwork.service)" = failed ] &&
    journal_has "Start request repeated too quickly."
}
wait_for "the unit to give up after $crashes crashes" gave_up
say "after $crashes crashes the unit is failed, no restart pending ($(in_container systemctl show -P NRestarts quillwork.service) restarts in all)"

step "the metrics timer's service, also while the client's user swaps its files for links"
in_container systemctl start qwk-status-textfile.service || fail "the metrics service failed"
prom=$(in_container stat -c '%U %a' "$textfile_dir/quillwork.prom") || fail "no .prom file"
[ "$prom" = "root 644" ] || fail "the .prom file is $prom"
grep -q '^quillwork_client_up{directory="/var/lib/quillwork"} 0$' "$root$textfile_dir/quillwork.prom" ||
  fail "the .prom file lacks the client's figures"
[ "$(ls "$root$textfile_dir")" = quillwork.prom ] || fail "the textfile directory holds $(ls "$root$textfile_dir")"
say "quillwork.prom: root, 0644, with the stopped client's figures"
in_container python3 -B "$test_dir/textfile_attack.py" "$attack_runs" || fail "the attack reached a root-only file"
# A client directory its user may not enter is published as read errors, not as a stopped client,
# and the old figures do not stay behind.
state_mode=$(in_container stat -c %a /var/lib/quillwork)
in_container chmod 000 /var/lib/quillwork
in_container systemctl start qwk-status-textfile.service || fail "the metrics service failed on a closed directory"
in_container chmod "$state_mode" /var/lib/quillwork
grep -q '^quillwork_status_read_errors{directory="/var/lib/quillwork"} 1$' "$root$textfile_dir/quillwork.prom" ||
  fail "the .prom file of a closed directory lacks its read error"
! grep -q '^quillwork_client_up' "$root$textfile_dir/quillwork.prom" ||
  fail "the .prom file of a closed directory claims to know whether the client runs"
say "a closed client directory: the service succeeds and publishes its read error, no client_up"

step "apt remove with the metrics timer enabled (systemctl enable --now)"
in_container systemctl enable --now qwk-status-textfile.timer >/dev/null 2>&1 || fail "enabling the timer"
in_container systemctl start qwk-status-textfile.service || true
[ -f "$root$textfile_dir/quillwork.prom" ] || fail "no .prom file before the removal"
in_container apt-get remove -y -q quillwork >"$cache/remove.log" 2>&1 || fail "apt remove (see $cache/remove.log)"
left=$(in_container find /etc/systemd/system -name 'qwk-status-textfile.timer' -path '*.wants/*')
[ -z "$left" ] || fail "links left: $left"
failed=$(in_container systemctl list-units --failed --no-legend --plain)
[ -z "$failed" ] || fail "failed units after the removal: $failed"
[ -z "$(ls -A "$root$textfile_dir")" ] || fail "left in the textfile directory: $(ls -A "$root$textfile_dir")"
say "no link left in timers.target.wants, no failed unit, no .prom file"

step "apt purge"
in_container apt-get purge -y -q quillwork >"$cache/purge.log" 2>&1 || fail "apt purge (see $cache/purge.log)"
[ ! -e "$root/var/lib/quillwork" ] || fail "the state directory is still there"
in_container getent passwd quillwork >/dev/null || fail "the system user went away"
in_container pgrep -u quillwork >/dev/null && fail "a process of quillwork still runs"
[ -z "$(in_container find /dev/shm -user quillwork)" ] || fail "semaphores of quillwork left"
left=$(in_container find /etc/systemd/system -name 'quillwork.service' -o -name 'qwk-status-textfile.*')
[ -z "$left" ] || fail "unit links or masks left: $left"
say "state directory removed, no link or mask of the units left, the user quillwork stays, nothing of it runs"
completed=1
exit 0
