#!/usr/bin/env bash
# Starts one miner per GPU (the miner mines one device per process, so one
# failing card does not stop the others), each with its output going to its
# own log, and waits for them; HiveOS stops the lot by ending the session.
cd "$(dirname "${BASH_SOURCE[0]}")" || exit 1
. h-manifest.conf
. "$CUSTOM_CONFIG_FILENAME"
mkdir -p "$(dirname "$CUSTOM_LOG_BASENAME")"
# The devices as the miner's default library numbers them, kept for
# h-stats.sh (their PCI bus numbers).
./kortan-gpu-devices --json >devices.json
devices=$KORTAN_DEVICES
if [[ -z $devices ]]; then
  devices=$(jq -r '.default.backend as $b | .backends[] | select(.backend == $b) | .devices[].device' devices.json)
fi
[[ -z $devices ]] && devices=0
count=$(wc -w <<<"$devices")
# addr.worker (or addr+worker) as the miner splits it; with several GPUs
# each worker name gets the card's index.
user=$KORTAN_USER worker=""
sep=$(expr "$KORTAN_USER" : '[^.+]*')
if [[ $sep -gt 0 && $sep -lt ${#KORTAN_USER} ]]; then
  user=${KORTAN_USER:0:$sep} worker=${KORTAN_USER:$((sep + 1))}
fi
[[ -z $worker ]] && worker=$(hostname)
pids=()
for d in $devices; do
  w=$worker
  [[ $count -gt 1 ]] && w="$worker-gpu$d"
  # The miner stops at the end of its input: each reads a FIFO it holds
  # open itself (echo stop > stdin-gpuN stops that card's miner).
  [[ -p stdin-gpu$d ]] || mkfifo -m 0600 "stdin-gpu$d"
  # shellcheck disable=SC2086  # the options are split at blanks on purpose
  ./kortan-gpu -pool "$KORTAN_POOL" -user "$user" -worker "$w" -device "$d" $KORTAN_OPTIONS \
    0<>"stdin-gpu$d" >>"$CUSTOM_LOG_BASENAME-gpu$d.log" 2>&1 &
  pids+=($!)
  echo "kortan-gpu: device $d as $user.$w, log $CUSTOM_LOG_BASENAME-gpu$d.log"
done
# The miners' output on the session's screen too.
tail -q -n 0 -F "$CUSTOM_LOG_BASENAME"-gpu*.log &
tailer=$!
# Ending the session stops each miner in order (its exit summary).
trap 'kill -INT "${pids[@]}" 2>/dev/null' INT TERM HUP
wait "${pids[@]}"
wait "${pids[@]}" 2>/dev/null  # after a signal: until they have ended
kill "$tailer" 2>/dev/null
