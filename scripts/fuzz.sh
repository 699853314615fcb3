#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for N seconds (default 60).
# New inputs go to build-fuzz/fuzz-corpus/<name>/ (the committed seeds in fuzz/corpus/<name>/ are
# read, never written); crashes, leaks and time-outs land in build-fuzz/fuzz-findings/<name>/.
# Usage: scripts/fuzz.sh [seconds] [target...]   (targets by name, e.g. "config http"; default all)
#
# scripts/fuzz.sh --budget: the test command's short, deterministic run instead. Each target first
# replays every committed seed once, then makes a fixed number of runs from a fixed seed, starting
# from a scratch copy of its seeds (so a green run stays green and nothing is written back).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

all_targets=(config queue http packets exchange key_blob bundle parse decompress unit_file wuinfo)
# Runs per target in --budget mode: about 50 seconds in all on one core; the key and bundle targets
# check RSA signatures and are the slowest per run.
declare -A budget_runs=([config]=5000 [queue]=5000 [http]=20000 [packets]=50000 [exchange]=5000
                        [key_blob]=300 [bundle]=200 [parse]=50000 [decompress]=10000
                        [unit_file]=50000 [wuinfo]=10000)
# The seed of every --budget run.
budget_seed=1
fuzz_env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1)

build() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQWK_FUZZ=ON -DQWK_SANITIZE=ON
  cmake --build build-fuzz -j "$(nproc)" --target "${@/%/_fuzz}"
}

if [ "${1:-}" = "--budget" ]; then
  build "${all_targets[@]}"
  status=0
  for name in "${all_targets[@]}"; do
    # Absolute paths: some targets work inside their own scratch directory.
    program=$root/build-fuzz/bin/${name}_fuzz
    scratch=$(mktemp -d)
    cp -r "$root/fuzz/corpus/$name/." "$scratch/"
    echo "== $name: its seeds, then ${budget_runs[$name]} runs from seed $budget_seed =="
    if ! env "${fuzz_env[@]}" "$program" "$root/fuzz/corpus/$name"/* >"$scratch.log" 2>&1 ||
      ! env "${fuzz_env[@]}" "$program" -seed=$budget_seed -runs="${budget_runs[$name]}" \
        -timeout=25 -rss_limit_mb=2048 -artifact_prefix="$scratch/" "$scratch" >>"$scratch.log" 2>&1; then
      tail -n 40 "$scratch.log"
      echo "== $name: FAILED (the input is in $scratch) =="
      status=1
    else
      rm -rf "$scratch"
    fi
    rm -f "$scratch.log"
  done
  exit $status
fi

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=("${all_targets[@]}")
fi
build "${targets[@]}"

status=0
for name in "${targets[@]}"; do
  # Absolute paths: some targets work inside their own scratch directory.
  work=$root/build-fuzz/fuzz-corpus/$name
  findings=$root/build-fuzz/fuzz-findings/$name
  mkdir -p "$work" "$findings"
  echo "== $name: ${seconds}s =="
  if ! env "${fuzz_env[@]}" build-fuzz/bin/${name}_fuzz -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$work" \
    "$root/fuzz/corpus/$name"; then
    echo "== $name: finding in $findings =="
    status=1
  fi
done
exit $status
