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

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all build and test packages are present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages: ${missing[*]}" >&2
  echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
