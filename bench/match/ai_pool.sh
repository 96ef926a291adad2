#!/usr/bin/env bash
# The AI's workers: AI turns and shot replays a second with 1, 2, 4 and 8 workers, each against
# one worker in the same run (bench_ai_pool). The program is pinned to as many of the
# benchmark's cores (bench/cores.sh) as the most workers, so that each worker has a core of its
# own; worker counts above the cores given are left out.
#
# Settings (environment): WORKERS (1,2,4,8), ROUNDS (3), BRINDLE_BENCH_CORES the CPUs it may use
# (a taskset list; every CPU by default), BRINDLE_BENCH_BUILD build directory (build/bench,
# Release), JOBS for the build; arguments go to bench_ai_pool (--turns, --replays, --matches).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BRINDLE_BENCH_BUILD:-$root/build/bench}"
rounds="${ROUNDS:-3}"
source "$root/bench/cores.sh"
source "$root/bench/server/lib.sh"

counts=()
most=1
IFS=, read -r -a wanted <<<"${WORKERS:-1,2,4,8}"
for n in "${wanted[@]}"; do
  if ((n > cores)); then
    echo "ai_pool: $n workers left out: only $cores cores in BRINDLE_BENCH_CORES"
    continue
  fi
  counts+=("$n")
  ((n > most)) && most="$n"
done
build_targets bench_ai_pool
pinned="$(core_list 0 "$most")"
echo "ai_pool: workers ${counts[*]} on cores $pinned"
taskset -c "$pinned" "$build/bench/match/bench_ai_pool" \
  --workers "$(IFS=,; echo "${counts[*]}")" --rounds "$rounds" "$@"
