#!/usr/bin/env bash
# Builds the Debian package from a finished release build, checks it with
# lintian and its units with systemd-analyze, installs it on this machine,
# runs the installed program (the cross-check, then one minute against the
# pool simulator through the service unit's own command line, then two
# per-GPU instances of the template unit on a two-device stand-in library),
# checks what the maintainer scripts ask systemd for on an upgrade, and
# removes and purges it after the units were enabled, checking that nothing
# is left behind. Needs root (dpkg). Usage: tools/deb-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${KORTAN_DEB_RUN_SECONDS:-60}
user=1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51
pkg=kortan-gpu
unit=/lib/systemd/system/kortan-gpu.service
template=/lib/systemd/system/kortan-gpu@.service
defaults=/etc/default/kortan-gpu
faultlib=$(readlink -f "$build/tests/libtrovfault.so")
say() { echo "deb-check: $*"; }
die() { echo "deb-check: FAIL: $*" >&2; exit 1; }

for page in doc/kortan-gpu.1 doc/kortan-gpu-devices.1; do
  man -l "$page" >/dev/null 2>"$build/man.err" && ! [ -s "$build/man.err" ] ||
    die "man -l $page: $(cat "$build/man.err")"
done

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
[ "$(readlink -f /usr/bin/kortan-gpu-devices)" = /usr/lib/kortan-gpu/kortan-gpu-devices ] || die "devices link"
kortan-gpu-devices | tee -a "$build/deb-check.log"
grep -q '^The default library (/usr/lib/kortan-gpu/libtrovdet.so) mines on ' "$build/deb-check.log" ||
  die "installed kortan-gpu-devices"
# Both units as systemd reads them (an instance of the template).
for u in "$unit" "$template"; do
  systemd-analyze verify "$u" >"$build/verify.txt" 2>&1 || die "systemd-analyze verify $u: $(cat "$build/verify.txt")"
  ! [ -s "$build/verify.txt" ] || die "systemd-analyze verify $u: $(cat "$build/verify.txt")"
done
say "systemd-analyze verify: both units clean"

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
# A unit's setting as the shell sees it: systemd's $$ is a $, and %i the
# instance (for the template).
unit_line() { sed -n "s/^$1=//p" "${3:-$unit}" | sed -e 's/\$\$/$/g' -e "s/%i/${2:-}/g"; }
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

# The template unit on a rig of two stand-in GPUs: instances 0 and 1 run
# their ExecStart by hand, each with the rig's settings and then its own
# file, as systemd does. Each mines under its own worker name (each on a
# simulator of its own: the simulator serves one connection at a time);
# then a fault put in card 1's own settings ends its instance with exit 4
# while card 0 goes on mining. The stand-in computes on one thread, so its
# batches are small and its jobs long.
sed -i -e 's|^KORTAN_OPTIONS=.*|KORTAN_OPTIONS="-lib '"$faultlib"' -batch 512"|' "$defaults"
echo "TROVFAULT_COUNT=2" >>"$defaults"
host=$(uname -n)
instance_pids=()
pool_pids=()
pool_logs=()
start_instance() {  # index
  local i=$1
  rm -rf "/run/kortan-gpu-$i" && mkdir -m 0700 "/run/kortan-gpu-$i" && chown nobody:nogroup "/run/kortan-gpu-$i"
  (
    set -a; . "$defaults"; [ -f "$defaults-$i" ] && . "$defaults-$i"; set +a
    "${run_as[@]}" sh -c "$(unit_line ExecStartPre "$i" "$template")"
    exec "${run_as[@]}" sh -c "exec $(unit_line ExecStart "$i" "$template")" </dev/null >"$build/deb-gpu$i.log" 2>&1
  ) &
  instance_pids[$i]=$!
}
accepted_in() { grep -o '"accepted":[0-9]*' "$1" | tail -1 | cut -d: -f2; }
wait_for() {  # what, then a test; polls up to 180 s
  local what=$1; shift
  for _ in $(seq 1800); do "$@" && return 0; sleep 0.1; done
  die "waited 180 s for $what"
}
mining() { [ "$(accepted_in "$build/deb-gpu$1.log" 2>/dev/null)" -gt "${2:-0}" ] 2>/dev/null; }
for i in 0 1; do
  start_local_pool "$build" 400 -job-every 60 -share-target 100000000000000 -vardiff-max 100000000000000
  pool_pids[$i]=$pool_pid pool_logs[$i]=$pool_log
  echo "KORTAN_POOL=stratum+tcp://127.0.0.1:$pool_port" >"$defaults-$i"
  start_instance "$i"
done
trap 'kill "${instance_pids[@]}" "${pool_pids[@]}" 2>/dev/null || true; rm -f "${pool_logs[@]}"' EXIT
for i in 0 1; do
  wait_for "card $i to mine" mining "$i"
  grep -q "logged in to .* as $user\.$host-gpu$i\$" "$build/deb-gpu$i.log" || die "card $i's worker name"
  grep -q "^GPU device $i: " "$build/deb-gpu$i.log" || die "card $i's device"
done
say "cards 0 and 1 mine as $host-gpu0 and $host-gpu1"
kill -s "${signal#SIG}" "${instance_pids[1]}"
wait "${instance_pids[1]}" || die "card 1 did not stop with 0"
echo "TROVFAULT_SET_FAIL=1" >>"$defaults-1"
start_instance 1
set +e; wait "${instance_pids[1]}"; rc=$?; set -e
[ "$rc" = 4 ] || die "card 1 with a fault ended with $rc, not 4"
grep -q '^GPU: ' "$build/deb-gpu1.log" || die "card 1's GPU line"
before=$(accepted_in "$build/deb-gpu0.log")
wait_for "card 0 to go on mining" mining 0 "$before"
kill -0 "${instance_pids[0]}" || die "card 0 stopped"
kill -s "${signal#SIG}" "${instance_pids[0]}"
set +e; wait "${instance_pids[0]}"; rc=$?; set -e
[ "$rc" = 0 ] || die "card 0 ended with $rc"
rm -rf /run/kortan-gpu-0 /run/kortan-gpu-1 "$defaults-0" "$defaults-1"
say "card 1 failed alone (exit 4: $(grep '^GPU: ' "$build/deb-gpu1.log")); card 0 went on mining (accepted $before, then more), exit 0"
for i in 0 1; do
  pool_pid=${pool_pids[$i]} pool_log=${pool_logs[$i]}
  stop_local_pool
done

# An upgrade restarts running miners, and a purge removes the links that
# enabling the units made. Without a running systemd here, the maintainer
# scripts' calls to systemctl and deb-systemd-invoke are recorded by
# stand-ins while /run/systemd/system says systemd is up.
stubs=$(mktemp -d)
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>%s/calls\n' "$tool" "$stubs" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done
made_run_systemd=""
[ -d /run/systemd/system ] || { mkdir -p /run/systemd/system && made_run_systemd=1; }
trap 'rm -rf "$stubs"; [ -z "$made_run_systemd" ] || rmdir /run/systemd/system' EXIT
prev=$(mktemp -d)
(cd "$build" && cpack -G DEB -D CPACK_PACKAGE_VERSION=0.1.2 -B "$prev" >/dev/null)
PATH="$stubs:$PATH" dpkg --purge "$pkg" >/dev/null
PATH="$stubs:$PATH" dpkg -i "$prev"/${pkg}_0.1.2_amd64.deb >/dev/null
! grep -q 'restart' "$stubs/calls" || die "a first install restarted something: $(cat "$stubs/calls")"
: >"$stubs/calls"
PATH="$stubs:$PATH" dpkg -i "$deb" >/dev/null
grep -qx "deb-systemd-invoke try-restart kortan-gpu.service kortan-gpu@\*.service" "$stubs/calls" ||
  die "the upgrade did not restart the miners: $(cat "$stubs/calls")"
say "upgrade from 0.1.2: $(grep -c . "$stubs/calls") calls, restarting kortan-gpu.service and kortan-gpu@*.service"
rm -rf "$prev"
# Enabled as an operator would: the links systemctl enable makes (--root
# works on the files alone, with no systemd to talk to).
/usr/bin/systemctl --root=/ enable kortan-gpu.service kortan-gpu@0.service kortan-gpu@1.service >/dev/null 2>&1
ls /etc/systemd/system/multi-user.target.wants/kortan-gpu@1.service >/dev/null || die "systemctl enable made no link"

PATH="$stubs:$PATH" dpkg -r "$pkg" >/dev/null
[ -f "$defaults" ] || die "dpkg -r removed the conffile"
PATH="$stubs:$PATH" dpkg --purge "$pkg" >/dev/null
left=""
while read -r f; do
  # Folders that other packages own or fill stay; anything only ours must be gone.
  [ "$f" = /. ] || dpkg-query -S "$f" >/dev/null 2>&1 && continue
  [ -d "$f" ] && [ -n "$(ls -A "$f")" ] && continue
  if [ -e "$f" ] || [ -L "$f" ]; then left+=" $f"; fi
done <<<"$files"
[ -z "$left" ] || die "left behind:$left"
links=$(find /etc/systemd/system -name 'kortan-gpu*' 2>/dev/null)
[ -z "$links" ] || die "enable links left behind: $links"
! dpkg -s "$pkg" >/dev/null 2>&1 || die "dpkg still knows $pkg"
say "removed and purged; nothing left behind"
