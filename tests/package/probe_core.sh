#!/bin/sh
# Stands in for the core inside the service: before it becomes the sample core (named by the line
# below, filled in when the probe is signed), it reports on its standard output, which is the
# service's journal, every directory that it can write, as the core, from inside the service.
sample_core=@SAMPLE_CORE@
state_dir=$(pwd)

# try <dir>: can a file be made in dir? Leaves nothing.
try() {
  probe_file="$1/.qwk-probe-$$"
  if (umask 077 && : >"$probe_file") 2>/dev/null; then
    rm -f "$probe_file"
    return 0
  fi
  return 1
}

echo "core probe: start (uid $(id -u), in $state_dir)"
# Every directory that says it is writable, each checked by making a file in it.
find / \( -path /proc -o -path /sys \) -prune -o -type d -writable -print 2>/dev/null |
  while read -r dir; do
    if try "$dir"; then echo "core probe: writable $dir"; fi
  done
for dir in "$state_dir" /dev/shm /tmp /var/tmp /run /run/lock "$(dirname "$state_dir")"; do
  if try "$dir"; then echo "core probe: can write $dir"; else echo "core probe: cannot write $dir"; fi
done
# Left in the private /tmp, /var/tmp and message-queue directory, where no one outside the service
# may see them.
for dir in /tmp /var/tmp /dev/mqueue; do
  : >"$dir/qwk-probe-private" 2>/dev/null
done
echo "core probe: done"
exec "$sample_core" "$@"
