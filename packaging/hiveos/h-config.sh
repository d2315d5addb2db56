#!/usr/bin/env bash
# Writes the run's settings from the flight sheet: the pool (CUSTOM_URL),
# the address and worker (CUSTOM_TEMPLATE, e.g. %WAL%.%WORKER_NAME%) and
# the extra config (CUSTOM_USER_CONFIG): miner options, and optionally
# devices=0,2 to mine on some GPUs only (all of the default backend's
# otherwise, one miner per GPU).
dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$dir/h-manifest.conf"
[[ -z $CUSTOM_URL ]] && echo "kortan-gpu: no pool URL in the flight sheet" && return 1 2>/dev/null
[[ -z $CUSTOM_TEMPLATE ]] && echo "kortan-gpu: no wallet template in the flight sheet" && return 1 2>/dev/null
devices=""
options=""
for word in $CUSTOM_USER_CONFIG; do
  case $word in
    devices=*) devices=${word#devices=} ;;
    *) options+="${options:+ }$word" ;;
  esac
done
{
  printf 'KORTAN_POOL=%q\n' "${CUSTOM_URL%% *}"
  printf 'KORTAN_USER=%q\n' "$CUSTOM_TEMPLATE"
  printf 'KORTAN_DEVICES=%q\n' "${devices//,/ }"
  printf 'KORTAN_OPTIONS=%q\n' "$options"
} >"$CUSTOM_CONFIG_FILENAME"
