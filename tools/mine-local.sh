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
. "$(dirname "$0")/local-pool.sh"

start_local_pool "$build" $((secs + 120))
trap 'kill "$pool_pid" 2>/dev/null || true; rm -f "$pool_log"' EXIT

echo "pool simulator on 127.0.0.1:$pool_port; mining for $secs s"
set +e
(sleep "$secs"; echo stop) | "$build/kortan-gpu" -pool "127.0.0.1:$pool_port" -user "$user" -worker demo "$@"
rc=$?
set -e
stop_local_pool
exit $rc
