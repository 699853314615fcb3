#!/usr/bin/env bash
# Core downloads (64 MiB and 1 MiB over loopback, both transports) against "curl -s -o", and the
# verify + unpack of a signed 40 MiB core against OpenSSL's digests and libbz2, from a release
# build. Prints one tab-separated "row" line per path (fields in bench/bench_timing.h); not a test.
#
#   bash scripts/bench_download.sh [build-dir] [runs]     # defaults: build-release, 9
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-release}
runs=${2:-9}
command -v curl >/dev/null || { echo "bench: curl is needed (apt-get install curl)" >&2; exit 1; }
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target qwk-bench-download qwk-bench-unpack >/dev/null
"$dir/bin/qwk-bench-download" "$runs"
"$dir/bin/qwk-bench-unpack" "$runs"
