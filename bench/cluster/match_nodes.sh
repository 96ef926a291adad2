#!/usr/bin/env bash
# How many concurrent matches 1, 2 and 3 match nodes hold with an event round trip p99 under
# 10 ms, in one run. For each N a cluster of N nodes starts (scripts/cluster: PostgreSQL, Redis,
# HAProxy, one I/O thread per node), each node is then pinned to a core of its own, and
# bench_match_load --targets plays K matches of bots against it for STEP_SECONDS, K doubling
# from N * START_K until the p99 reaches 10 ms or an error appears, then BISECT halvings between
# the last K under and the first over. A K over the limit is played RETRY more times and counts
# as held if any run is under: the machine is shared, and another process on a node's core can
# push one run's p99 over on its own. The clusters are measured ROUNDS times, every other round
# in the reverse order, and each N's capacity is the median of its rounds: on a shared machine
# one sweep's capacity can be a tenth off, and the figure that matters, what one node adds, is
# the difference of two of them. Prints every run, each round's largest K held (the capacity)
# of each N, the medians, capacity(2)/capacity(1) and capacity(3)/capacity(1), and for every
# node added (capacity(N) - capacity(N-1)) / capacity(1), which is 1 when a node adds as much
# as the first.
# A match lasts about 30 s, longer than a run: matches/s is mostly 0, events/s is the figure.
#
# The bots connect to the nodes' own match server ports (BRINDLE_CLUSTER_NODES), bot i to node
# i mod N, so that most pairs span two nodes and their matches' events go from node to node
# through Redis. The balancer is not on their path: it would be one more process whose limit,
# and whose core, would be measured with the nodes'.
#
# Cores: the nodes on 0, 1 and 2; PostgreSQL, Redis and HAProxy on the next quarter of the rest;
# the load generator on the others, or as BRINDLE_NODE_CORES, BRINDLE_SERVICE_CORES and
# BRINDLE_LOAD_CORES choose (bench/cluster/common.sh). With fewer than 5 cores everything shares
# them (a note says so), and the capacities are not those of nodes with a core each. The nodes' CPU use (% of a
# core each), Redis's and the time the hypervisor took for others from all CPUs (steal, in % of
# a core) are printed per step, over the generator's measuring window, and what other
# processes took of the nodes' cores (in % of a core, all of them together): a step where
# that is more than a few % measured a neighbour as well as the nodes.
#
# With AT_K set there is no search: each round plays N nodes once at the load the goal asks of
# them, AT_K matches for the first node and 0.8 * AT_K for each one added, and prints that run's
# p99 and whether it held; then per N the rounds held, the median p99 and the median of each
# round's p99 over the one node's. The rounds play the clusters within minutes of one another,
# so this compares them on a machine whose speed drifts, where capacities found apart are a
# tenth or more off.
#
# With HOPS=1 the nodes time the hops of the messages between them (brindle-server --hop-report,
# every 2 s), and each step prints, per node, the last report of its window: p50/p99 of the
# wait for the write to Redis, of publish to the receiver's read, of the read to the message's
# handler, of the handler, and the node's loop lag.
#
# Settings (environment): START_K per node (400), RETRY (1), BISECT (5), ROUNDS (3), MAX_K
# (8000: every bot holds a socket in the generator and one or two in the nodes), STEP_SECONDS
# measured per run (15), LIMIT_MS (10), BRINDLE_BENCH_BUILD build directory (build/bench,
# Release), JOBS for the build (the benchmark's cores), BRINDLE_BENCH_CORES the CPUs it may use (a
# taskset list; every CPU by default; the sweep, run on the services' cores, gets the list the
# run started with), NODE_COUNTS the order of the clusters in the first
# round ("1 2 3"). It runs itself inside scripts/cluster as "match_nodes.sh sweep N FILE LABEL".
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
self="$root/bench/cluster/$(basename "$0")"
build="${BRINDLE_BENCH_BUILD:-$root/build/bench}"
load_program="$build/bench/match/bench_match_load"
start_k="${START_K:-400}"
retry="${RETRY:-1}"
max_k="${MAX_K:-8000}"
bisect="${BISECT:-5}"
rounds="${ROUNDS:-3}"
step_seconds="${STEP_SECONDS:-15}"
limit_ms="${LIMIT_MS:-10}"
node_counts="${NODE_COUNTS:-1 2 3}"
at_k="${AT_K:-}"
hops="${HOPS:-}"
# The load the goal asks of N nodes: AT_K for the first, 0.8 * AT_K for each one added.
goal_k() { awk -v k="$at_k" -v n="$1" 'BEGIN { printf "%d", k * (1 + 0.8 * (n - 1)) }'; }
tick="$(getconf CLK_TCK)"

source "$root/bench/cluster/common.sh"
# PostgreSQL, Redis and HAProxy on a quarter of the cores past the nodes', the bots on the rest.
shared_cores=no
split_cores 4 || shared_cores=yes

# Ticks the hypervisor gave to others (steal) on all CPUs so far: a shared machine's share of
# the run it did not get.
steal() {
  awk '$1 == "cpu" { print $9 }' /proc/stat
}

# Busy ticks (all but idle and iowait) of the CPUs in the taskset list so far. Less the nodes'
# own, what other processes took of the nodes' cores: on a shared machine one busy neighbour
# on one node's core holds the whole cluster's p99 back, as most events cross two nodes.
busy() {  # list
  awk -v list=",$1," '$1 ~ /^cpu[0-9]+$/ && index(list, "," substr($1, 4) ",") {
    for (i = 2; i <= 11; ++i) if (i != 5 && i != 6) sum += $i } END { print sum + 0 }' /proc/stat
}

# Inside the cluster of N nodes: pins them, raises K, writes the capacity (0: none) to FILE.
sweep() {  # n file label
  local n="$1" file="$2" label="$3" k targets="" node pids=() redis_pid
  for node in $BRINDLE_CLUSTER_NODES; do targets+="${targets:+,}127.0.0.1:${node##*:}"; done
  for k in $(seq 1 "$n"); do
    pids+=("$(cat "$BRINDLE_CLUSTER_DIR/n$k/server.pid")")
    # -a: every thread the node has started, and so the ones it starts later.
    taskset -acp "${node_cores[k - 1]}" "${pids[k - 1]}" >/dev/null
  done
  redis_pid="$(cat "$BRINDLE_CLUSTER_DIR/redis/redis.pid")"

  local good=0 bad=0 line p99 errors samples out="$BRINDLE_CLUSTER_DIR/load.out"
  # Plays K matches; true when the p99 stayed under the limit without an error.
  step() {  # k
    local before=() after=() redis_before redis_after steal_before steal_after began ended cpu load i
    local busy_before busy_after own_cores
    taskset -c "$load_cores" "$load_program" --targets "$targets" \
      --store "$BRINDLE_CLUSTER_STORE" --matches "$1" --seconds "$step_seconds" \
      --threads "$load_threads" >"$out" &
    load=$!
    # Its window opens once the users are made (it prints its header) and the bots have all
    # arrived (its own wait: 1.5 s, and 10 ms for every 20 bots).
    while ! grep -q '^targets' "$out" && kill -0 "$load" 2>/dev/null; do sleep 0.05; done
    sleep "$(awk -v k="$1" 'BEGIN { print 1.5 + k / 1000 }')"
    for pid in "${pids[@]}"; do before+=("$(ticks "$pid")"); done
    redis_before="$(ticks "$redis_pid")"
    steal_before="$(steal)"
    own_cores="$(IFS=,; echo "${node_cores[*]:0:n}")"
    busy_before="$(busy "$own_cores")"
    began="$(date +%s.%N)"
    sleep "$step_seconds"
    for pid in "${pids[@]}"; do after+=("$(ticks "$pid")"); done
    redis_after="$(ticks "$redis_pid")"
    steal_after="$(steal)"
    busy_after="$(busy "$own_cores")"
    ended="$(date +%s.%N)"
    [ -z "$hops" ] || for i in $(seq 1 "$n"); do
      echo "  n$i $(grep 'cluster: hops:' "$BRINDLE_CLUSTER_DIR/n$i/server.log" | tail -1 |
        sed 's/.*cluster: hops: //')"
    done >"$out.hops"
    wait "$load" || true
    line="$(awk '$1 ~ /^[0-9]+$/ { print; exit }' "$out")"
    # Ticks between two readings as % of a core over the window.
    share() { awk -v a="$1" -v b="$2" -v t="$tick" -v s="$began" -v f="$ended" \
      'BEGIN { printf "%.0f%%", 100 * (b - a) / t / (f - s) }'; }
    cpu=""
    for i in "${!pids[@]}"; do cpu+="$(share "${before[i]}" "${after[i]}") "; done
    cpu+="$(share "$redis_before" "$redis_after") $(share "$steal_before" "$steal_after") "
    local own_before=0 own_after=0
    for i in "${!pids[@]}"; do own_before=$((own_before + before[i])) own_after=$((own_after + after[i])); done
    cpu+="$(share $((busy_before + own_after)) $((busy_after + own_before)))"
    [ -n "$line" ] || { echo "match_nodes: bench_match_load printed nothing for K=$1"; return 1; }
    # nodes K matches/s events/s p50 p99 samples errors gen-cpu
    read -r _ _ _ _ _ p99 samples errors _ <<<"$line"
    printf '%-9s %s   %s\n' "$label" "$line" "$cpu"
    [ -z "$hops" ] || cat "$out.hops"
    [ "$errors" -eq 0 ] && [ "$samples" -gt 0 ] &&
      awk -v p="$p99" -v l="$limit_ms" 'BEGIN { exit !(p < l) }'
  }
  holds() {  # k
    local attempt
    for attempt in $(seq 0 "$retry"); do
      [ "$attempt" -eq 0 ] || sleep 2
      step "$1" && return 0
    done
    return 1
  }
  if [ -n "$at_k" ]; then
    k="$(goal_k "$n")"
    if step "$k"; then echo "$p99 held" >"$file"; else echo "${p99:-none} over" >"$file"; fi
    return 0
  fi
  k=$((n * start_k))
  while :; do
    if holds "$k"; then good="$k"; else bad="$k"; break; fi
    k=$((k * 2))
    if [ "$k" -gt "$max_k" ]; then
      echo "note: N=$n held K=$good, and MAX_K=$max_k stops the doubling"
      bad=$((good + 1))
      break
    fi
    # Matches that lost their bots end at once (BRINDLE_REJOIN_GRACE=0); their results go to
    # the store before the next step.
    sleep 2
  done
  for _ in $(seq 1 "$bisect"); do
    k=$(((good + bad) / 2))
    if [ "$k" -le "$good" ] || [ "$k" -ge "$bad" ]; then break; fi
    sleep 2
    if holds "$k"; then good="$k"; else bad="$k"; fi
  done
  echo "$good" >"$file"
}

if [ "${1:-}" = sweep ]; then
  sweep "$2" "$3" "$4"
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build_bench "$work/build.log" brindle-server bench_match_load
[ "$shared_cores" = no ] || echo "note: only $cores cores, fewer than the 5 this needs: the nodes" \
  "share cores (${node_cores[*]}), and the services and the load generator run on all of them"
echo "cores: nodes ${node_cores[*]}, PostgreSQL/Redis/HAProxy $service_cores, load generator" \
  "$load_cores ($load_threads threads); limit: p99 < $limit_ms ms, no errors"
printf '%-9s %-8s %6s %10s %12s %9s %9s %9s %7s %8s   %s\n' step nodes K matches/s events/s \
  "p50 ms" "p99 ms" samples errors "gen cpu" "cpu: nodes..., redis, steal, others on the nodes' cores"

# Bots play bots: one briefly alone waits for the next rather than for an AI, whose planning
# would share the node's core; bots the generator drops at the end of a step lose at once.
order="$node_counts"
for round in $(seq 1 "$rounds"); do
  for n in $order; do
    NODES="$n" BRINDLE_HOP_REPORT="$([ -n "$hops" ] && echo 2 || echo 0)" \
      BRINDLE_SERVER_PROGRAM="$build/src/server/brindle-server" BRINDLE_THREADS=1 \
      BRINDLE_AI_WAIT=25 BRINDLE_REJOIN_GRACE=0 BRINDLE_CLUSTER_WEB_PORT=0 \
      BRINDLE_CLUSTER_SOCKET_PORT=0 taskset -c "$service_cores" bash "$root/scripts/cluster" -- \
      bash "$self" sweep "$n" "$work/capacity.$n.$round" "r$round N=$n" \
      2>"$work/cluster.$n.log" ||
      { echo "match_nodes: the cluster of $n failed"; tail -20 "$work/cluster.$n.log"; exit 1; }
  done
  order="$(echo "$order" | tr ' ' '\n' | tac | tr '\n' ' ')"
  echo "round $round $([ -n "$at_k" ] && echo "p99 ms" || echo capacity):" \
    "1 node $(cat "$work/capacity.1.$round" 2>/dev/null)," \
    "2 nodes $(cat "$work/capacity.2.$round" 2>/dev/null)," \
    "3 nodes $(cat "$work/capacity.3.$round" 2>/dev/null)"
done

# The median of N's rounds (of the middle two when they are even in number).
median() {  # n
  { cat "$work"/capacity."$1".* 2>/dev/null || true; } | sort -n | awk '{ v[NR] = $1 }
    END { if (NR) print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
if [ -n "$at_k" ]; then
  for n in 1 2 3; do
    [ -e "$work/capacity.$n.1" ] || continue
    # Each round's p99 over the one node's of the same round, a figure the drift between
    # rounds mostly leaves alone: 1 or less when N nodes carry the goal's load as fast.
    ratio="$(for r in $(seq 1 "$rounds"); do
      paste -d' ' "$work/capacity.$n.$r" "$work/capacity.1.$r" 2>/dev/null
    done | awk '$1 + 0 > 0 && $3 + 0 > 0 { print $1 / $3 }' | sort -n | awk '{ v[NR] = $1 }
      END { if (NR) printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
    echo "$n nodes at K=$(goal_k "$n"):" \
      "held in $(cat "$work"/capacity."$n".* | grep -c ' held$') of $rounds rounds," \
      "median p99 $(median "$n") ms, median p99 / one node's in its round ${ratio:-none}"
  done
  exit 0
fi
c1="$(median 1)" c2="$(median 2)" c3="$(median 3)"
echo "capacity (largest K with p99 < $limit_ms ms, median of $rounds rounds): 1 node $c1," \
  "2 nodes $c2, 3 nodes $c3"
awk -v a="$c1" -v b="$c2" -v c="$c3" 'BEGIN {
  if (!a) { print "no capacity on one node: no ratios"; exit }
  printf "capacity(2)/capacity(1) %.2f, capacity(3)/capacity(1) %.2f\n", b / a, c / a
  printf "added by node 2: %.2f of node 1, by node 3: %.2f\n", (b - a) / a, (c - b) / a
}'
