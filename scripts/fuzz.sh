#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for N seconds (default 60).
# New inputs go to build-fuzz/fuzz-corpus/<name>/ (the committed seeds in fuzz/corpus/<name>/ are
# read, never written); crashes, leaks and time-outs land in build-fuzz/fuzz-findings/<name>/.
# Usage: scripts/fuzz.sh [seconds] [target...]   (targets by name, e.g. "config http"; default all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(config queue http packets exchange key_blob bundle parse decompress unit_file wuinfo status)
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQWK_FUZZ=ON -DQWK_SANITIZE=ON
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

status=0
for name in "${targets[@]}"; do
  # Absolute paths: some targets work inside their own scratch directory.
  work=$root/build-fuzz/fuzz-corpus/$name
  findings=$root/build-fuzz/fuzz-findings/$name
  mkdir -p "$work" "$findings"
  echo "== $name: ${seconds}s =="
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build-fuzz/bin/${name}_fuzz -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$root/fuzz/corpus/$name"; then
    echo "== $name: finding in $findings =="
    status=1
  fi
done
exit $status
