# What the cluster benchmarks share, sourced by them: their Release build, the split of the
# benchmark's cores (bench/cores.sh, sourced here) between the nodes, the services and the
# load, and the CPU counters. Needs root and build set.

# Builds TARGET... in $build (Release, benchmarks on); its log goes to FILE and is shown only
# when the build fails.
build_bench() {  # file target...
  local log="$1"
  shift
  if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF \
    -DBRINDLE_BENCH=ON && cmake --build "$build" --target "$@" -j "${JOBS:-$cores}"; } \
    >"$log" 2>&1; then
    tail -30 "$log"
    exit 1
  fi
}

source "$root/bench/cores.sh"

# The nodes on the first three of the benchmark's cores, the services (PostgreSQL, Redis,
# HAProxy) on the next 1/DIVISOR of the rest (at least one core), the load on the others: sets
# node_cores, service_cores, load_cores (taskset lists) and load_threads. With fewer than 5 cores
# everything shares every core, and it returns 1 so the caller can say that its figures are not
# those of nodes with a core each.
# BRINDLE_NODE_CORES, BRINDLE_SERVICE_CORES and BRINDLE_LOAD_CORES, all three set, choose the
# split instead (taskset lists; the nodes' list gives each node one CPU, in order, and N past its
# length share them from the first): for a run on few cores, where the load would starve on
# the cores the rule leaves it.
split_cores() {  # divisor
  local k
  if [ -n "${BRINDLE_NODE_CORES:-}" ] && [ -n "${BRINDLE_SERVICE_CORES:-}" ] &&
    [ -n "${BRINDLE_LOAD_CORES:-}" ]; then
    local -a picked loads
    mapfile -t picked < <(expand_cpu_list "$BRINDLE_NODE_CORES")
    mapfile -t loads < <(expand_cpu_list "$BRINDLE_LOAD_CORES")
    ((${#picked[@]} > 0)) && ((${#loads[@]} > 0)) || {
      echo "BRINDLE_NODE_CORES, BRINDLE_LOAD_CORES: not lists of CPUs" >&2
      exit 1
    }
    for k in 0 1 2; do node_cores[k]="${picked[k % ${#picked[@]}]}"; done
    service_cores="$BRINDLE_SERVICE_CORES"
    load_cores="$BRINDLE_LOAD_CORES"
    load_threads="${#loads[@]}"
    return 0
  fi
  for k in 0 1 2; do node_cores[k]="${bench_cores[k % cores]}"; done
  if [ "$cores" -ge 5 ]; then
    local count=$(((cores - 3) / $1))
    [ "$count" -ge 1 ] || count=1
    service_cores="$(core_list 3 "$count")"
    load_cores="$(core_list $((3 + count)) $((cores - 3 - count)))"
    load_threads=$((cores - 3 - count))
    return 0
  fi
  service_cores="$(core_list 0 "$cores")"
  load_cores="$service_cores"
  load_threads="$cores"
  return 1
}

# CPU ticks (user + system) the processes have used so far, with all their threads; gone ones
# count 0.
ticks() {  # pid...
  local pid sum=0 t
  for pid in "$@"; do
    t="$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $12 + $13 }')" || t=0
    sum=$((sum + ${t:-0}))
  done
  echo "$sum"
}
