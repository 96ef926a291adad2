#!/usr/bin/env bash
# Authentications per second ("authenticate" with a stored token, wrk with
# bench/server/authenticate.lua and tokens from bench/server/tokens.sh) for:
#   a  SQLite: one web node on one core (taskset -c 0, --threads 1);
#   b  PostgreSQL, a scratch server started here on cores of its own and reached through its
#      Unix socket: one web node on one core;
#   c  the same PostgreSQL, three web nodes, each on a core of its own.
# In c three wrk processes run at once, one per node, each with as many connections and tokens
# as b's one, and their requests per second are summed (p50 and p99: the worst of the three;
# errors: the sum). A balancer in front would put one more process on every request's path and
# on the machine's cores, and its own limit would be measured along with the nodes'; the nodes
# share nothing but the store, so the sum is what the three serve.
#
# Prints requests per second, p50, p99 and errors of each, the nodes' CPU use (the mean over
# the nodes, in % of a core) and PostgreSQL's (in cores) over the run, then the ratios b/a and
# c/b, and c/(3*b), the share of three times one node's figure that three nodes reach.
#
# Cores: the nodes on 0, 1 and 2, PostgreSQL on the next third of the rest, wrk on the others.
# With fewer than 5 cores everything shares them (a note says so); the ratios are then not
# those of nodes with a core each.
#
# Settings (environment): DURATION seconds per run (10), CONNECTIONS per wrk process (64),
# WRK_THREADS per wrk process (4), BRINDLE_BENCH_BUILD build directory (build/bench, Release),
# JOBS for the build (the benchmark's cores), BRINDLE_BENCH_CORES the CPUs it may use (a taskset
# list; every CPU by default), BRINDLE_PG_OPTIONS more PostgreSQL server options (such as
# "-c synchronous_commit=off": every sign-in is a commit, waited for by default).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BRINDLE_BENCH_BUILD:-$root/build/bench}"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-64}"
wrk_threads="${WRK_THREADS:-4}"
tick="$(getconf CLK_TCK)"

command -v wrk >/dev/null || { echo "auth_nodes: wrk is missing (bash scripts/deps)"; exit 1; }
source "$root/bench/server/tokens.sh"
source "$root/bench/cluster/common.sh"
work="$(mktemp -d)"
# As root PostgreSQL runs as its own user, which must reach its directory in here.
[ "$(id -u)" -ne 0 ] || chmod 711 "$work"
pids=()
pg_started=no
stop_nodes() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_nodes
  [ "$pg_started" = no ] || bash "$root/scripts/lib/scratch-postgres" stop "$work/pg" || true
  rm -rf "$work"
}
trap cleanup EXIT

build_bench "$work/build.log" brindle-server
server_program="$build/src/server/brindle-server"

# PostgreSQL on a third of the cores past the nodes', wrk on the rest.
split_cores 3 || echo "note: only $cores cores, fewer than the 5 this needs: the nodes share" \
  "cores (${node_cores[*]}), and PostgreSQL and wrk run on all of them"

# Starts a node on a core of its own, one I/O thread; its web API's base URL goes into apis.
apis=()
start_node() {  # name core [option...]
  local name="$1" core="$2" api=""
  shift 2
  mkdir -p "$work/$name"
  taskset -c "$core" "$server_program" --web-port 0 --socket-port 0 --threads 1 \
    --data-dir "$work/$name/data" "$@" >"$work/$name/server.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do
    api="$(sed -n 's|.*web API at \(http://127\.0\.0\.1:[0-9]*/brindleapi\)/.*|\1|p' \
      "$work/$name/server.log")"
    [ -n "$api" ] && curl -sf -o /dev/null "$api/getconfig" && break
    api=""
    sleep 0.1
  done
  [ -n "$api" ] ||
    { echo "auth_nodes: node $name did not start"; tail "$work/$name/server.log"; exit 1; }
  apis+=("$api")
}

printf '%-20s %5s %10s %9s %9s %7s %9s %7s\n' setup nodes "req/s" "p50 ms" "p99 ms" errors \
  "node cpu" "pg cpu"
# Runs one wrk per node in apis at once and prints the line; leaves the summed req/s in rps.
measure() {  # label
  local i n="${#apis[@]}" wrks=() pg=() children=() node0 pg0 node1 pg1 began ended
  for i in $(seq 0 $((n - 1))); do
    make_tokens "${apis[i]}" $((connections * 2)) "$work/tokens.$i"
  done
  if [ "$pg_started" = yes ]; then
    pg=("$(head -1 "$work/pg/data/postmaster.pid")")
    read -ra children <<<"$(pgrep -P "${pg[0]}" | tr "\n" " " || true)"
    pg+=("${children[@]}")
  fi
  node0="$(ticks "${pids[@]}")"
  pg0="$(ticks "${pg[@]}")"
  began="$(date +%s.%N)"
  for i in $(seq 0 $((n - 1))); do
    BRINDLE_TOKENS="$work/tokens.$i" BRINDLE_WRK_THREADS="$wrk_threads" \
      taskset -c "$load_cores" wrk -t "$wrk_threads" -c "$connections" -d "${duration}s" \
      -s "$root/bench/server/authenticate.lua" "${apis[i]}/authenticate" >"$work/wrk.$i" &
    wrks+=($!)
  done
  for pid in "${wrks[@]}"; do wait "$pid"; done
  ended="$(date +%s.%N)"
  node1="$(ticks "${pids[@]}")"
  pg1="$(ticks "${pg[@]}")"
  # RESULT requests req/s p50 p99 errors (latencies in microseconds)
  local line
  line="$(sed -n 's/^RESULT //p' "$work"/wrk.* | awk '
    { rps += $2; if ($3 > p50) p50 = $3; if ($4 > p99) p99 = $4; errors += $5; runs++ }
    END { if (runs) printf "%d %d %d %d %d", runs, rps, p50, p99, errors }')"
  rm -f "$work"/wrk.*
  [ -n "$line" ] || { echo "auth_nodes: wrk printed no result for $1"; exit 1; }
  local runs p50 p99 errors
  read -r runs rps p50 p99 errors <<<"$line"
  [ "$runs" -eq "$n" ] || echo "note: only $runs of $n wrk runs printed a result"
  awk -v label="$1" -v n="$n" -v r="$rps" -v p="$p50" -v q="$p99" -v e="$errors" \
    -v nc=$((node1 - node0)) -v pc=$((pg1 - pg0)) -v t="$tick" -v s="$began" -v f="$ended" \
    -v pg="${#pg[@]}" 'BEGIN {
      wall = f - s
      pgcpu = pg ? sprintf("%.2f", pc / t / wall) : "-"
      printf "%-20s %5d %10d %9.3f %9.3f %7d %8.0f%% %7s\n", label, n, r, p / 1000, q / 1000, e,
        100 * nc / t / wall / n, pgcpu
    }'
}

start_node a "${node_cores[0]}"
measure "a sqlite"
a_rps="$rps"
stop_nodes
apis=()

store="$(taskset -c "$service_cores" bash "$root/scripts/lib/scratch-postgres" start "$work/pg")" ||
  { echo "auth_nodes: PostgreSQL did not start"; tail "$work/pg/server.log"; exit 1; }
pg_started=yes
start_node b "${node_cores[0]}" --store "$store"
measure "b postgresql"
b_rps="$rps"
stop_nodes
apis=()

for k in 0 1 2; do start_node "c$k" "${node_cores[k]}" --store "$store"; done
measure "c postgresql"
c_rps="$rps"

awk -v a="$a_rps" -v b="$b_rps" -v c="$c_rps" 'BEGIN {
  printf "b/a (PostgreSQL against SQLite, one node): %.2f\n", a ? b / a : 0
  printf "c/b (three nodes against one, PostgreSQL): %.2f (%.2f of 3x)\n", b ? c / b : 0,
    b ? c / b / 3 : 0
}'
echo "cores: nodes ${node_cores[*]}, PostgreSQL $service_cores, wrk $load_cores"
