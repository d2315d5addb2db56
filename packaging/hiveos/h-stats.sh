#!/usr/bin/env bash
# Sourced by HiveOS's agent: sets khs (total kH/s) and stats (JSON) from
# each GPU miner's last status line, or from its local API when
# KORTAN_API=host:port is among the options. temp and fan come from the
# agent's own GPU readings ($gpu_stats), matched by PCI bus number.
kortan_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$kortan_dir/h-manifest.conf"
kortan_api=""
[[ -f $CUSTOM_CONFIG_FILENAME ]] &&
  kortan_api=$(. "$CUSTOM_CONFIG_FILENAME" && grep -o 'KORTAN_API=[^ ]*' <<<"$KORTAN_OPTIONS" | cut -d= -f2)
kortan_records=""
for kortan_log in "$CUSTOM_LOG_BASENAME"-gpu*.log; do
  [[ -f $kortan_log ]] || continue
  kortan_dev=${kortan_log##*-gpu}
  kortan_dev=${kortan_dev%.log}
  kortan_status=""
  [[ -n $kortan_api ]] &&
    kortan_status=$(curl -s --max-time 2 "http://$kortan_api/summary" | jq -c 'select(.hashrate != null)' 2>/dev/null)
  [[ -z $kortan_status ]] && kortan_status=$(grep '^{.*"type":"status"' "$kortan_log" | tail -n 1)
  [[ -z $kortan_status ]] && continue
  # The card's backend from its "GPU device N: <backend>: ..." line, and
  # its PCI bus (hex in "dddd:bb:dd.f") from the device list h-run.sh kept.
  kortan_backend=$(sed -n "s/^GPU device $kortan_dev: \\([A-Za-z]*\\): .*/\\1/p" "$kortan_log" | tail -n 1)
  kortan_pci=$(jq -r --arg b "$kortan_backend" --argjson d "$kortan_dev" \
    '.backends[] | select(.backend == $b) | .devices[] | select(.device == $d) | .pci' \
    "$kortan_dir/devices.json" 2>/dev/null)
  kortan_bus=null
  [[ $kortan_pci =~ ^[0-9a-fA-F]+:([0-9a-fA-F]{2}): ]] && kortan_bus=$((16#${BASH_REMATCH[1]}))
  kortan_records+=$(jq -c --argjson bus "$kortan_bus" '. + {bus: $bus}' <<<"$kortan_status")$'\n'
done
# The agent's readings list each GPU's bus id ("01:00.0") beside its temp
# and fan; their bus numbers in decimal, to look ours up.
kortan_gpus='{"bus": [], "temp": [], "fan": []}'
if [[ -n ${gpu_stats:-} ]]; then
  kortan_gpus=$(jq -c '{bus: [.busids[]? | ltrimstr("0000:") | split(":")[0]], temp: (.temp // []), fan: (.fan // [])}' <<<"$gpu_stats")
  kortan_gpus=$(jq -c --argjson dec "[$(jq -r '.bus[]' <<<"$kortan_gpus" | while read -r b; do printf '%s,' $((16#$b)); done | sed 's/,$//')]" '.bus = $dec' <<<"$kortan_gpus")
fi
stats=$(printf '%s' "$kortan_records" | jq -sc --arg ver "$CUSTOM_VERSION" --argjson gpus "$kortan_gpus" '
  def reading($what; $bus): ($gpus.bus | index($bus)) as $i | if $i == null then 0 else ($gpus[$what][$i] // 0 | tonumber) end;
  {
    hs: map(.hashrate), hs_units: "hs",
    temp: map(reading("temp"; .bus)), fan: map(reading("fan"; .bus)),
    uptime: (map(.uptime_sec) | max // 0),
    ar: [(map(.accepted) | add // 0), (map(.rejected) | add // 0)],
    algo: "trov", ver: $ver, bus_numbers: map(.bus)
  }')
khs=$(jq -r '.hs | add // 0 | . / 1000' <<<"$stats")
