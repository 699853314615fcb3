# Process helpers shared by the demo and the benchmarks; sourced, not run.

# Ends a process we started, by its pid: the given signal first, SIGKILL if it lingers 10 s.
stop_pid() {
  local pid=$1 sig=$2
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill "-$sig" "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}

# Pids of live processes running the executable at the given path (cores of one client directory).
pids_of_executable() {
  local path=$1 exe pid
  for exe in /proc/[0-9]*/exe; do
    pid=${exe#/proc/}
    pid=${pid%/exe}
    [ "$(readlink "$exe" 2>/dev/null)" = "$path" ] && echo "$pid"
  done
  return 0
}
