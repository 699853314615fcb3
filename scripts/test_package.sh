#!/usr/bin/env bash
# Builds the Debian package with the development key and checks it from outside, installing
# nothing on this machine: its contents and control data, lintian, the unit against a temporary
# root (systemd-analyze verify and security), and the unit's ExecStart run as the service would run
# it (tests/package/service_run.py). Ends with PACKAGE TEST SUCCEEDED or PACKAGE TEST FAILED.
#
#   bash scripts/test_package.sh [bin dir with qwk-samplecore and qwk-bundle, default build/bin]
set -euo pipefail
cd "$(dirname "$0")/.."
bin_dir=$(realpath "${1:-build/bin}")
if [ "$(id -u)" -ne 0 ]; then
  # A private mount namespace, a foreign uid and chown need root.
  echo "PACKAGE TEST SKIPPED: it must run as root"
  exit 0
fi
# The security rating systemd may give the unit at most (0 is best, 10 worst).
max_exposure=2.0

work=$(mktemp -d /tmp/qwk-package-test.XXXXXX)
# The service's uid must reach the extracted programs.
chmod 0755 "$work"
finish() {
  local status=$?
  rm -rf "$work"
  if [ $status -eq 0 ]; then echo "PACKAGE TEST SUCCEEDED"; else echo "PACKAGE TEST FAILED"; fi
}
trap finish EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

echo "-- building the package with the development key"
# In the default package build tree, which scripts/test_package_systemd.sh builds on again.
deb=$(bash scripts/package.sh --dev-key | tail -n 1)
echo "$deb"

echo "-- contents (dpkg-deb -c)"
dpkg-deb -c "$deb" | tee "$work/contents.txt"
for path in ./usr/bin/qwk3 ./usr/sbin/quillwork-configure ./usr/libexec/quillwork/qwk-configure \
  ./lib/systemd/system/quillwork.service ./usr/share/man/man1/qwk3.1.gz \
  ./usr/bin/qwk-status ./usr/share/man/man1/qwk-status.1.gz \
  ./usr/bin/qwk-ctl ./usr/share/man/man1/qwk-ctl.1.gz \
  ./lib/systemd/system/qwk-status-textfile.service ./lib/systemd/system/qwk-status-textfile.timer \
  ./usr/share/man/man8/quillwork-configure.8.gz ./usr/share/man/man8/qwk-configure.8.gz \
  ./usr/share/doc/quillwork/copyright ./usr/share/doc/quillwork/changelog.Debian.gz \
  ./usr/share/doc/quillwork/README.md ./usr/share/doc/quillwork/LICENCE \
  ./usr/share/doc/quillwork/qwk-status-json.md ./usr/share/doc/quillwork/qwk-status.schema.json \
  ./usr/share/doc/quillwork/examples/qwk-status-alerts.yml \
  ./usr/share/bash-completion/completions/qwk3 ./usr/share/bash-completion/completions/qwk-status \
  ./usr/share/bash-completion/completions/qwk-ctl \
  ./usr/share/bash-completion/completions/quillwork-configure ./usr/share/man/man5/quillwork.cfg.5.gz \
  ./usr/share/doc/quillwork/examples/client.cfg; do
  grep -q " $path\$" "$work/contents.txt" || fail "the package lacks $path"
done
# Every installed program has its manual page.
for program in $(awk '$1 ~ /^-..x/ { print $6 }' "$work/contents.txt"); do
  name=$(basename "$program")
  grep -Eq "/man/man[18]/$name\.[18]\.gz\$" "$work/contents.txt" || fail "$name has no manual page"
done

echo "-- control data (dpkg-deb -I)"
dpkg-deb -I "$deb" | tee "$work/info.txt"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillwork ] || fail "package name"
case $(field Version) in *+devkey) ;; *) fail "a development-key package must carry +devkey" ;; esac
for dependency in adduser libc6 libcurl4 libbz2-1.0; do
  field Depends | grep -Eq "(^|, )$dependency( |,|\$)" || fail "Depends lacks $dependency"
done
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " "$work/info.txt" || fail "no executable $script"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst | grep -q "DEVELOPMENT core-signing key" ||
  fail "postinst does not warn about the development key"

echo "-- lintian"
lintian --display-info "$deb" 2>&1 | grep -v "^running with root privileges" | tee "$work/lintian.txt" || true
if grep -Eq "^[EW]: " "$work/lintian.txt"; then fail "lintian reports errors or warnings"; fi
echo "lintian: no errors, no warnings"

echo "-- the unit in a temporary root (systemd-analyze verify)"
root=$work/root
dpkg-deb -x "$deb" "$root"
cp -an /lib/systemd/system/. "$root/lib/systemd/system/"
for page in "$root"/usr/share/man/man*/*.gz; do
  zcat "$page" | mandoc -Tlint -W warning || fail "mandoc finds faults in $(basename "$page")"
done
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" quillwork.service ||
  fail "systemd-analyze verify refuses the unit"
# The textfile service's steps use the system's rm, mv and sh, which the package does not ship.
mkdir -p "$root/bin" && cp -L /bin/rm /bin/mv /bin/sh "$root/bin/"
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" qwk-status-textfile.timer \
  qwk-status-textfile.service || fail "systemd-analyze verify refuses the textfile timer or its service"
echo "systemd-analyze verify: no complaints"

echo "-- sandboxing (systemd-analyze security)"
systemd-analyze security --offline=yes --root="$root" quillwork.service | tee "$work/security.txt" >/dev/null
exposure=$(sed -n 's/.*Overall exposure level for quillwork.service: \([0-9.]*\).*/\1/p' "$work/security.txt")
[ -n "$exposure" ] || fail "no exposure figure"
echo "security: exposure $exposure (at most $max_exposure)"
awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }' || fail "exposure $exposure above $max_exposure"

echo "-- the unit's ExecStart as the service runs it"
python3 -B tests/package/service_run.py "$root" "$root/lib/systemd/system/quillwork.service" "$bin_dir"
