#!/usr/bin/env bash
# Set-up, build and every test: a warnings-as-errors build, then the same tests under the
# address and undefined-behaviour sanitizers, then a short deterministic run of every fuzz target.
# The thread-sanitizer suite (scripts/test_tsan.sh) is a command of its own: a third full build and
# run would take this one past half an hour on two processors.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQWK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== build and tests =="
run_suite build
echo "== Debian package: built with the development key and checked from outside =="
bash scripts/test_package.sh build/bin
echo "== Debian package: installed, run, stopped, upgraded and purged under a real systemd =="
bash scripts/test_package_systemd.sh --skip-unavailable build/bin
echo "== build and tests under the address and undefined-behaviour sanitizers =="
ASAN_OPTIONS=detect_leaks=0 run_suite build-sanitize -DQWK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "== fuzz targets: their seeds, then a fixed number of runs from a fixed seed =="
bash scripts/fuzz.sh --budget
