#!/usr/bin/env bash
# Builds the Debian package quillwork from this checkout.
#
#   bash scripts/package.sh --key <production public-key blob> [--revision N] [--out DIR]
#   bash scripts/package.sh --dev-key [--revision N] [--out DIR]
#
# The key blob (176 bytes) is the one the client trusts for core bundles. A package built with
# --dev-key trusts the committed development key: its version carries "+devkey", it warns when it
# is installed, and it is for tests only. The package lands in DIR (default build-package/) as
# quillwork_<version>_<arch>.deb; its path is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

key=""
revision=1
out=$source/build-package
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=$(realpath "$2"); shift 2 ;;
    --dev-key) key=$source/keys/development_public.blob; shift ;;
    --revision) revision=$2; shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    *) echo "package: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$key" ]; then
  echo "package: name the trusted key: --key <public blob>, or --dev-key for a test package" >&2
  exit 2
fi

build=$out/build
mkdir -p "$out"
# Debian's flags with every hardening feature (CMake reads no CPPFLAGS, so they join the others).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS) cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DQWK_DEBIAN_PACKAGE=ON -DQWK_TRUSTED_KEY="$key" \
  -DQWK_PACKAGE_REVISION="$revision" -DQWK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/quillwork_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quillwork_*.deb)
mv "$deb" "$out/"
echo "$out/$(basename "$deb")"
