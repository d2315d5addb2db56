# Sourced by the scripts that mine against a local pool simulator.
#
# start_local_pool BUILD SECONDS [extra kortan-poolsim flags...]: starts
# BUILD/kortan-poolsim for at most SECONDS, with the demo's pool settings,
# and sets `pool_pid`, `pool_port` (its stratum port) and `pool_log`.
# stop_local_pool: interrupts it, waits for it, and prints its summary.
#
# The demo's pool: a new job every 5 s. The share target starts easy, as
# pools start a new miner, and after 3 accepted shares is doubled up to a
# level where the CPU library finds a share every few seconds, so shares
# keep coming for the whole run.
start_local_pool() {
  local build=$1 secs=$2
  shift 2
  pool_log=$(mktemp)
  "$build/kortan-poolsim" -port 0 -http-port 0 -job-every 5 -share-target 2000000000000000 \
    -vardiff 3 -vardiff-mul 2 -vardiff-max 6000000000000000 -exit-after "$secs" "$@" >"$pool_log" &
  pool_pid=$!
  pool_port=""
  for _ in $(seq 100); do
    pool_port=$(sed -n 's/^listening .*stratum=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$pool_log")
    [ -n "$pool_port" ] && return 0
    sleep 0.1
  done
  echo "pool simulator did not start" >&2
  cat "$pool_log" >&2
  return 1
}

stop_local_pool() {
  kill -INT "$pool_pid" 2>/dev/null || true
  wait "$pool_pid" 2>/dev/null || true
  echo "pool simulator: $(grep '^summary' "$pool_log" || echo 'no summary')"
  rm -f "$pool_log"
}
