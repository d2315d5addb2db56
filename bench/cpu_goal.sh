#!/usr/bin/env bash
# The CPU backend's speed against its two yardsticks in the same run:
# `kortan-gpu -bench SECONDS` (its own H/s line) against the chain benchmark
# (cpu_bound_bench, second era, all threads), back to back and alternating,
# ROUNDS times, each with the load average at its start; then against the
# straightforward reference implementation, measured once after the rounds.
# Per round it prints the bench rate, the mean of the chain rates measured
# just before and after it, and their ratio; per wall second (the figure on
# a quiet machine) and per CPU-second of the process (which holds when other
# work shares the cores). Medians over the rounds come last.
# LIB, when given, is the device library the miner runs (default: the CPU
# one beside it), e.g. build/tests/five/libtrovdet.so for the five-function
# path.
#   bench/cpu_goal.sh build [ROUNDS=5] [SECONDS=20] [LIB]
set -euo pipefail

build=${1:?usage: cpu_goal.sh BUILD_DIR [ROUNDS] [SECONDS]}
rounds=${2:-5}
secs=${3:-20}
lib=${4:-}
chain_bench="$build/bench/cpu_bound_bench"
miner="$build/kortan-gpu"

# Runs "$@" and prints its output, then a line "cpu USER SYS" with the CPU
# seconds of the process (bash's times: children's user and system time).
with_cpu() {
  local t
  t=$(mktemp)
  (
    "$@"
    times >"$t"  # a builtin with a redirection runs without a fork
  )
  sed -n 2p "$t" | awk '{
    split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "cpu %.3f %.3f\n", u[1] * 60 + u[2], s[1] * 60 + s[2]
  }'
  rm -f "$t"
}

# Prints "WALL CPU": the rate of one benchmark of cpu_bound_bench (FILTER)
# whose summary names it LABEL, in hashes per wall second and per CPU-second,
# second era, all threads.
rate_of() {
  local out
  out=$("$chain_bench" --benchmark_filter="$1" --benchmark_min_time=5 2>/dev/null)
  echo "$(sed -n "s/.*hashes\/s:.* $2 \([0-9]*\)[;( ].*/\1/p" <<<"$out")" \
    "$(sed -n "s/.*hashes\/cpu-s:.* $2 \([0-9]*\)[;( ].*/\1/p" <<<"$out")"
}
chain() { rate_of '^SeedChain/1/' 'seeding-chain bound'; }

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "kortan-gpu -bench $secs against the seeding-chain bound, $rounds rounds, $(nproc) threads"
read -r before_wall before_cpu < <(chain)
wall_ratios=()
cpu_ratios=()
for round in $(seq "$rounds"); do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  out=$(with_cpu "$miner" -bench "$secs" ${lib:+-lib "$lib"})
  read -r after_wall after_cpu < <(chain)
  hashes=$(sed -n 's/^bench: batch=[0-9]* hashes=\([0-9]*\) -> .*/\1/p' <<<"$out")
  rate=$(sed -n 's/^bench: .* -> \([0-9]*\) H\/s.*/\1/p' <<<"$out")
  cpu=$(awk '/^cpu /{print $2 + $3}' <<<"$out")
  if [[ -z $hashes || -z $rate ]]; then
    echo "round $round: kortan-gpu -bench failed:" >&2
    echo "$out" >&2
    exit 1
  fi
  read -r wall_ratio cpu_ratio bound_wall bound_cpu per_cpu < <(awk -v r="$rate" -v h="$hashes" \
    -v c="$cpu" -v bw="$before_wall" -v aw="$after_wall" -v bc="$before_cpu" -v ac="$after_cpu" \
    'BEGIN {
      w = (bw + aw) / 2; k = (bc + ac) / 2; p = h / c
      printf "%.3f %.3f %.0f %.0f %.0f\n", r / w, p / k, w, k, p
    }')
  echo "round $round (load $load): bench $rate H/s, chain bound $bound_wall H/s, ratio $wall_ratio;" \
    "per CPU-second: bench $per_cpu, bound $bound_cpu, ratio $cpu_ratio"
  wall_ratios+=("$wall_ratio")
  cpu_ratios+=("$cpu_ratio")
  before_wall=$after_wall
  before_cpu=$after_cpu
done
echo "median ratio: $(printf '%s\n' "${wall_ratios[@]}" | median) per wall second," \
  "$(printf '%s\n' "${cpu_ratios[@]}" | median) per CPU-second"

read -r ref_wall ref_cpu < <(rate_of '^Reference/' 'Reference')
awk -v r="$rate" -v p="$per_cpu" -v rw="$ref_wall" -v rc="$ref_cpu" 'BEGIN {
  printf "straightforward reference: %.0f H/s, %.0f per CPU-second; last bench %.1f times it per wall second, %.1f per CPU-second\n", rw, rc, r / rw, p / rc
}'
