#!/usr/bin/env bash
# Times a 64 MiB loopback download with the client's DownloadFile against "curl -o" and prints the
# figures and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" --target qwk-bench-download
"$dir/bin/qwk-bench-download"
