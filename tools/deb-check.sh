#!/usr/bin/env bash
# Builds the Debian package from a finished release build, checks it with
# lintian, installs it on this machine, runs the installed program (the
# cross-check, then one minute against the pool simulator through the service
# unit's own command line), and removes and purges it, checking that nothing
# is left behind. Needs root (dpkg). Usage: tools/deb-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${KORTAN_DEB_RUN_SECONDS:-60}
user=1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51
pkg=kortan-gpu
unit=/lib/systemd/system/kortan-gpu.service
defaults=/etc/default/kortan-gpu
say() { echo "deb-check: $*"; }
die() { echo "deb-check: FAIL: $*" >&2; exit 1; }

man -l doc/kortan-gpu.1 >/dev/null 2>"$build/man.err" && ! [ -s "$build/man.err" ] ||
  die "man -l doc/kortan-gpu.1: $(cat "$build/man.err")"

(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/${pkg}_*_amd64.deb)
say "built $deb"
dpkg-deb -I "$deb" | sed -n 's/^ Depends:/deb-check: depends:/p'
# Findings that stay are explained in the package's lintian overrides
# (packaging/lintian-overrides); any other one fails the check.
lintian --allow-root -EIL +pedantic --show-overrides "$deb" >"$build/lintian.txt" 2>&1 || true
cat "$build/lintian.txt"
! grep -q '^[EWIPX]:' "$build/lintian.txt" || die "lintian findings above"

dpkg -i "$deb" >/dev/null
files=$(dpkg -L "$pkg")
[ "$(readlink -f /usr/bin/kortan-gpu)" = /usr/lib/kortan-gpu/kortan-gpu ] || die "bin link"
kortan-gpu -check 4 | tee "$build/deb-check.log"
grep -q '^GPU/CPU cross-check OK (4 nonces' "$build/deb-check.log" || die "installed -check 4"
man -w kortan-gpu >/dev/null || die "installed manual page not found"

# One minute against the simulator, as the service runs it: the settings
# file filled in, ExecStartPre and ExecStart as the unit says (systemd's $$ is
# a $ for the shell), a fresh runtime folder, an unprivileged user, the
# standard input systemd gives (/dev/null; the unit's command opens its own),
# and the unit's KillSignal at the end.
. tools/local-pool.sh
start_local_pool "$build" $((secs + 60))
trap 'kill "$pool_pid" 2>/dev/null || true; rm -f "$pool_log"' EXIT
sed -i -e "s|^KORTAN_POOL=.*|KORTAN_POOL=stratum+tcp://127.0.0.1:$pool_port|" -e "s|^KORTAN_USER=.*|KORTAN_USER=$user|" \
  -e 's|^KORTAN_OPTIONS=.*|KORTAN_OPTIONS="-worker deb-check"|' "$defaults"
unit_line() { sed -n "s/^$1=//p" "$unit" | sed 's/\$\$/$/g'; }
signal=$(unit_line KillSignal)
run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
mkdir -m 0700 /run/kortan-gpu && chown nobody:nogroup /run/kortan-gpu
set -a; . "$defaults"; set +a
"${run_as[@]}" sh -c "$(unit_line ExecStartPre)"
"${run_as[@]}" sh -c "exec $(unit_line ExecStart)" </dev/null >"$build/deb-run.log" 2>&1 &
miner=$!
sleep "$secs"
kill -s "${signal#SIG}" "$miner"
set +e; wait "$miner"; rc=$?; set -e
rm -rf /run/kortan-gpu
cat "$build/deb-run.log" | grep -v '^{' | tail -8
[ "$rc" = 0 ] || die "the unit's command ended with $rc"
accepted=$(sed -n 's/.* exit: accepted=\([0-9]*\) .*/\1/p' "$build/deb-run.log")
[ "${accepted:-0}" -gt 0 ] || die "no share accepted in $secs s"
say "pool run: exit $rc, $accepted shares accepted"
stop_local_pool

dpkg -r "$pkg" >/dev/null
[ -f "$defaults" ] || die "dpkg -r removed the conffile"
dpkg --purge "$pkg" >/dev/null
left=""
while read -r f; do
  # Folders that other packages own or fill stay; anything only ours must be gone.
  [ "$f" = /. ] || dpkg-query -S "$f" >/dev/null 2>&1 && continue
  [ -d "$f" ] && [ -n "$(ls -A "$f")" ] && continue
  if [ -e "$f" ] || [ -L "$f" ]; then left+=" $f"; fi
done <<<"$files"
[ -z "$left" ] || die "left behind:$left"
! dpkg -s "$pkg" >/dev/null 2>&1 || die "dpkg still knows $pkg"
say "removed and purged; nothing left behind"
