#!/usr/bin/env bash
# The concurrency, client and end-to-end tests built with the thread sanitizer, in build-tsan/:
# the base, log, queue and client test programs and the end-to-end tests (their client, sample core
# and bundle tool are built with the sanitizer too).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build-tsan -G Ninja -DQWK_WERROR=ON -DQWK_TSAN=ON
cmake --build build-tsan -j "$jobs" --target base_tests log_tests queue_tests client_tests qwk3 \
  qwk-samplecore qwk-bundle
# die_after_fork=0: the death tests fork a process that has threads, and only exit there.
TSAN_OPTIONS="die_after_fork=0 ${TSAN_OPTIONS:-}" ctest --test-dir build-tsan --output-on-failure \
  -j "$jobs" --timeout 600 -L '^(base_tests|log_tests|queue_tests|client_tests|e2e)$'
