#!/usr/bin/env bash
# The performance table: builds a release build and measures each data path of the client against
# its anchor in the same run (runs interleaved; median and minimum), then the client's own cost
# while a core computes and its start-up time to the first request. Prints one table (Markdown).
# It is not a test: it asserts nothing, and its figures belong to the machine it ran on.
#
#   bash scripts/bench.sh                      # about five minutes
#   BENCH_BASE=<git revision> bash scripts/bench.sh
#       also builds that revision of the client and measures its start-up time, CPU while a core
#       computes and peak memory as the anchors of those rows (otherwise they have none)
#   BENCH_SECONDS=60 bash scripts/bench.sh     # window of the client-cost measurement (default 30)
#   BENCH_SHARE_SECONDS=60                     # window of the cpu_share=50 measurement (default 60)
#
# Rows (see bench/bench_timing.h): MD5 and SHA-1 against OpenSSL's EVP digests (and SHA-1 once
# more with the SHA instructions off on both sides: the portable transform against OpenSSL with
# OPENSSL_ia32cap masking them), verify + unpack of a signed core against OpenSSL and libbz2, the
# downloads against curl -s -o from the same loopback server, the sample core's compute time confined
# against unconfined, then the client rows.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build_dir=${BENCH_BUILD_DIR:-build-release}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
base_rev=${BENCH_BASE:-}
window_s=${BENCH_SECONDS:-30}
# Start-up runs of each build.
startup_runs=${BENCH_STARTUP_RUNS:-15}
# OpenSSL's capability mask that hides the SHA extensions (bit 29 of the second word).
openssl_without_sha=":~0x20000000"

work=$(mktemp -d /tmp/qwk-bench-table.XXXXXX)
trap 'rm -rf "$work"' EXIT
rows=$work/rows.tsv
: >"$rows"

say() { echo "bench: $*" >&2; }

bash scripts/setup.sh libssl-dev >&2
say "release build in $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j 4 --target qwk3 qwk-samplecore qwk-bench-digests qwk-bench-unpack qwk-bench-download qwk-bench-confine >/dev/null

say "digests"
"$build_dir/bin/qwk-bench-digests" >>"$rows"
QWK_PORTABLE_DIGESTS=1 OPENSSL_ia32cap=$openssl_without_sha "$build_dir/bin/qwk-bench-digests" --sha1-only >>"$rows"

say "verify + unpack"
"$build_dir/bin/qwk-bench-unpack" >>"$rows"

say "downloads"
download_ok=1
"$build_dir/bin/qwk-bench-download" >>"$rows" || download_ok=0

say "the sample core confined and unconfined"
"$build_dir/bin/qwk-bench-confine" >>"$rows"

base_bin=""
if [ -n "$base_rev" ]; then
  say "building $base_rev for the client rows"
  mkdir "$work/base"
  git archive "$base_rev" | tar -x -C "$work/base"
  cmake -S "$work/base" -B "$work/base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/base/build" -j 4 --target qwk3 qwk-samplecore >/dev/null
  base_bin=$work/base/build
fi

say "start-up to the first request"
startup_args=("project=$build_dir/bin/qwk3")
[ -n "$base_bin" ] && startup_args+=("base=$base_bin/bin/qwk3")
python3 -B bench/startup_time.py "$startup_runs" "${startup_args[@]}" >"$work/startup.txt"
# Rows: the anchor is the base build when there is one, "-" otherwise.
awk -v base="$base_bin" '
  $1 == "project" { runs = $2; pm = $3; pn = $4 }
  $1 == "base" { am = $3; an = $4 }
  END {
    if (base == "") { am = "-"; an = "-" }
    printf "row\tstart-up to the first request\ttime\t0\t%d\t%s\t%s\t%s\t%s\t<=1.00\n", runs, pm, pn, am, an
  }' "$work/startup.txt" >>"$rows"

# One window of the client's cost while a core computes: CPU seconds per minute (from the
# scheduler's run time of its threads) and peak resident memory in KiB. With a base build both
# clients run at the same time, each with its own server and core, so that both windows see the
# same machine.
client_cost() {
  QWK_BUILD_DIR=$1 BENCH_SECONDS=$window_s bash scripts/bench_client_overhead.sh >"$2"
}
cost_figures() {
  awk '/^qwk3 scheduler time:/ { for (i = 1; i <= NF; ++i) if ($i == "=") cpu = $(i + 1) }
       /^qwk3 peak resident:/ { rss = $4 }
       END { print cpu, rss }' "$1"
}
say "client cost over a ${window_s}-second window of a computing core"
client_cost "$build_dir" "$work/overhead.txt" &
project_cost_pid=$!
base_cost_pid=""
if [ -n "$base_bin" ]; then
  client_cost "$base_bin" "$work/overhead_base.txt" &
  base_cost_pid=$!
fi
wait "$project_cost_pid"
read -r cpu rss < <(cost_figures "$work/overhead.txt")
base_cpu="-"
base_rss="-"
if [ -n "$base_cost_pid" ]; then
  wait "$base_cost_pid"
  read -r base_cpu base_rss < <(cost_figures "$work/overhead_base.txt")
fi
printf 'row\tclient CPU while a core computes (CPU-s per minute)\tcpu\t0\t1\t%s\t%s\t%s\t%s\t<=1.00\n' \
  "$cpu" "$cpu" "$base_cpu" "$base_cpu" >>"$rows"
printf 'row\tclient peak resident memory while a core computes\trss\t0\t1\t%s\t%s\t%s\t%s\t<=6144\n' \
  "$rss" "$rss" "$base_rss" "$base_rss" >>"$rows"

# The CPU-share duty cycle: the core's CPU time over the wall time of a window with cpu_share=50,
# against a core without a share, side by side.
share_s=${BENCH_SHARE_SECONDS:-60}
say "core CPU share with cpu_share=50 over a ${share_s}-second window"
share_figure() { awk '/^core CPU \/ wall time:/ { print $NF }' "$1"; }
QWK_BUILD_DIR=$build_dir BENCH_SECONDS=$share_s BENCH_SCHEDULE="cpu_share=50" \
  bash scripts/bench_client_overhead.sh >"$work/share50.txt" &
share_pid=$!
QWK_BUILD_DIR=$build_dir BENCH_SECONDS=$share_s bash scripts/bench_client_overhead.sh >"$work/share100.txt"
wait "$share_pid"
printf 'row\tcore CPU / wall time, cpu_share=50 (anchor: no share)\tshare\t0\t1\t%s\t%s\t%s\t%s\t<=0.55\n' \
  "$(share_figure "$work/share50.txt")" "$(share_figure "$work/share50.txt")" \
  "$(share_figure "$work/share100.txt")" "$(share_figure "$work/share100.txt")" >>"$rows"

echo
echo "Release build, $(nproc) processors, $(date -u '+%Y-%m-%d %H:%M UTC'); ratio = project/anchor time (for"
echo "throughput: project/anchor throughput); median of the runs, the best run in brackets."
echo
awk -F '\t' '
  function mib(bytes, s) { return bytes / 1048576 / s }
  function fig(kind, bytes, med, min) {
    if (med == "-") return "-"
    if (kind == "throughput") return sprintf("%.0f MiB/s (%.0f)", mib(bytes, med), mib(bytes, min))
    if (kind == "time") return sprintf("%.1f ms (%.1f)", med * 1000, min * 1000)
    if (kind == "cpu") return sprintf("%.4f CPU-s/min", med)
    if (kind == "share") return sprintf("%.3f", med)
    return sprintf("%.0f KiB", med)
  }
  BEGIN {
    print "| Path | Project | Anchor | Ratio | Goal | Met | Runs |"
    print "|---|---|---|---|---|---|---|"
  }
  $1 == "row" {
    path = $2; kind = $3; bytes = $4; runs = $5; pm = $6; pn = $7; am = $8; an = $9; goal = $10
    limit = substr(goal, 3) + 0
    ratio = "-"; met = "-"
    if (kind == "rss") {
      # An absolute goal in KiB; the anchor (an earlier build) is shown for comparison.
      met = (pm + 0 <= limit) ? "yes" : "no"
      if (am != "-") ratio = sprintf("%.2f", pm / am)
      goal = sprintf("<= %.0f MiB", limit / 1024)
    } else if (am != "-" && am + 0 > 0 && pm + 0 > 0) {
      r = (kind == "throughput") ? am / pm : pm / am
      ratio = sprintf("%.2f", r)
      met = (substr(goal, 1, 2) == ">=") ? (r >= limit ? "yes" : "no") : (r <= limit ? "yes" : "no")
    }
    how = (runs > 1) ? runs " interleaved" : "1 window, side by side"
    printf "| %s | %s | %s | %s | %s | %s | %s |\n", path, fig(kind, bytes, pm, pn), fig(kind, bytes, am, an),
           ratio, goal, met, how
  }' "$rows"

[ "$download_ok" = 1 ] || echo "(the download benchmark reported a failure)"
