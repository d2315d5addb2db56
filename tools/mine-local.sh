#!/usr/bin/env bash
# Mines for a bounded time against a local pool simulator: the miner's whole
# pool run (login, jobs, shares, status lines, stop, exit summary) on a machine
# with no real pool. Usage: tools/mine-local.sh [SECONDS] [extra kortan-gpu flags...]
# BUILD_DIR selects the build tree (default: build). Exits with the miner's code.
set -euo pipefail
secs=${1:-60}
shift || true
build=${BUILD_DIR:-build}
user=1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51

sim_log=$(mktemp)
trap 'kill "$sim" 2>/dev/null || true; rm -f "$sim_log"' EXIT
# A new job every 5 s, and a raised share target after every 3 accepted shares.
"$build/kortan-poolsim" -port 0 -http-port 0 -job-every 5 -vardiff 3 -vardiff-mul 1000 \
  -exit-after $((secs + 120)) >"$sim_log" &
sim=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening .*stratum=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$sim_log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "pool simulator did not start" >&2; cat "$sim_log" >&2; exit 1; }

echo "pool simulator on 127.0.0.1:$port; mining for $secs s"
set +e
(sleep "$secs"; echo stop) | "$build/kortan-gpu" -pool "127.0.0.1:$port" -user "$user" -worker demo "$@"
rc=$?
set -e
kill -INT "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
echo "pool simulator: $(grep '^summary' "$sim_log" || echo 'no summary')"
exit $rc
