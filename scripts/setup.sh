#!/usr/bin/env bash
# Installs the Debian packages that building and testing the client need and that are missing.
# As root it uses apt-get (one update, then only the missing packages); otherwise it names them.
# Packages named as arguments are added to the list (the benchmark asks for its own this way).
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbz2-dev libcurl4-openssl-dev python3 curl
  dpkg-dev lintian mandoc systemd debootstrap systemd-container python3-jsonschema strace
  clang libclang-rt-14-dev util-linux "$@")
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

export DEBIAN_FRONTEND=noninteractive
updated=no
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all build and test packages are present"
elif [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages: ${missing[*]}" >&2
  echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
else
  echo "setup: installing ${missing[*]}"
  apt-get update -q
  updated=yes
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# The alert-rule tests need promtool, which comes with Debian's prometheus package. The package is
# only unpacked into the tree, never installed: its server is neither set up nor started.
tools_dir=$(cd "$(dirname "$0")/.." && pwd)/build-tools
promtool=$tools_dir/prometheus/usr/bin/promtool
if [ -x "$promtool" ]; then
  echo "setup: promtool is present ($promtool)"
else
  echo "setup: unpacking promtool from Debian's prometheus package into $tools_dir/prometheus"
  download=$(mktemp -d)
  chmod 755 "$download"  # apt fetches as its own unprivileged user
  trap 'rm -rf "$download"' EXIT
  if ! (cd "$download" && apt-get download -q prometheus) && [ "$updated" = no ]; then
    [ "$(id -u)" -eq 0 ] && apt-get update -q
    (cd "$download" && apt-get download -q prometheus)
  fi
  mkdir -p "$tools_dir/prometheus"
  dpkg-deb -x "$download"/prometheus_*.deb "$tools_dir/prometheus"
  "$promtool" --version | head -n 1
fi
