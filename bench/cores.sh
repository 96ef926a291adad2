# The CPUs a benchmark script may use, sourced by them (bench/server/run_wrk.sh, bench/cluster):
# BRINDLE_BENCH_CORES, a list as taskset takes it ("4-11", "0,2,4-7"), else every CPU this
# process may run on (on an unrestricted machine 0 to nproc - 1). The machines are shared, so a
# run can be kept to cores that nothing else uses. Sets bench_cores (the CPU ids, in order) and
# cores (their count), and exports the list, so scripts that this one starts under a narrower
# taskset see the same cores.

# Prints the CPU ids of a taskset list, one a line; fails on anything else.
expand_cpu_list() {  # list
  local part first last
  local -a parts
  IFS=, read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ "$part" =~ ^([0-9]+)-([0-9]+)$ ]]; then
      first="${BASH_REMATCH[1]}" last="${BASH_REMATCH[2]}"
    elif [[ "$part" =~ ^[0-9]+$ ]]; then
      first="$part" last="$part"
    else
      return 1
    fi
    ((first <= last)) || return 1
    seq "$first" "$last"
  done
}

bench_cores_list="${BRINDLE_BENCH_CORES:-$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)}"
mapfile -t bench_cores < <(expand_cpu_list "$bench_cores_list" || echo bad)
if ((${#bench_cores[@]} == 0)) || [[ " ${bench_cores[*]} " == *" bad "* ]]; then
  echo "BRINDLE_BENCH_CORES: not a list of CPUs: $bench_cores_list" >&2
  exit 1
fi
cores="${#bench_cores[@]}"
BRINDLE_BENCH_CORES="$(IFS=,; echo "${bench_cores[*]}")"
export BRINDLE_BENCH_CORES

# The taskset list of COUNT of those cores from the FIRST-th (0-based).
core_list() {  # first count
  local -a picked=("${bench_cores[@]:$1:$2}")
  (IFS=,; echo "${picked[*]}")
}
