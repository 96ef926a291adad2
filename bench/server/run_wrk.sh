#!/usr/bin/env bash
# Load figures of the web API on loopback, measured by wrk: "getAvatars" and "authenticate"
# with a stored token, on one core and on all cores, each against a minimal Beast "hello"
# server measured in the same run (the ceiling). Prints requests per second, p50 and p99, and
# each figure as a ratio of the ceiling.
#
# Settings (environment): DURATION seconds per run (10), CONNECTIONS (64), WRK_THREADS (4),
# BRINDLE_BENCH_BUILD build directory (build/bench, Release), JOBS for the build (as many as the
# benchmark's cores), WEB_PORT (7100), HELLO_PORT (7101), BRINDLE_BENCH_CORES the CPUs it may use
# (a taskset list; every CPU by default), MODES the runs ("one all": one core, all cores).
# BRINDLE_BENCH_BASELINE: another brindle-server program (an older build, say), measured the same
# way in the same run on BASELINE_PORT (7102); its "authenticate" is printed too, with the ratio
# of this build's figure to it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/bench/server"
build="${BRINDLE_BENCH_BUILD:-$root/build/bench}"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-64}"
wrk_threads="${WRK_THREADS:-4}"
web_port="${WEB_PORT:-7100}"
hello_port="${HELLO_PORT:-7101}"
baseline_program="${BRINDLE_BENCH_BASELINE:-}"
baseline_port="${BASELINE_PORT:-7102}"
modes="${MODES:-one all}"
source "$root/bench/cores.sh"

command -v wrk >/dev/null || { echo "run_wrk: wrk is missing (bash scripts/deps)"; exit 1; }
source "$here/lib.sh"
JOBS="${JOBS:-$cores}" build_targets brindle-server brindle_hello_server
server_program="$build/src/server/brindle-server"
hello_program="$build/bench/server/brindle_hello_server"

wait_until_up() {  # url
  for _ in $(seq 100); do curl -sf -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "run_wrk: nothing answers at $1"; exit 1
}

# Server on one core: pinned to the first of the benchmark's cores, one I/O thread; wrk runs on
# the others. All cores: as many I/O threads as cores, on all of them (wrk shares them).
start_servers() {  # threads pin
  local threads="$1" pin="$2"
  local prefix=()
  prefix=(taskset -c "$BRINDLE_BENCH_CORES")
  [ "$pin" = yes ] && prefix=(taskset -c "${bench_cores[0]}")
  "${prefix[@]}" "$hello_program" "$hello_port" "$threads" &
  pids+=($!)
  "${prefix[@]}" "$server_program" --web-port "$web_port" --socket-port 0 --threads "$threads" \
    --data-dir "$work/data" 2>>"$work/server.log" &
  pids+=($!)
  if [ -n "$baseline_program" ]; then
    "${prefix[@]}" "$baseline_program" --web-port "$baseline_port" --socket-port 0 --threads "$threads" \
      --data-dir "$work/baseline" 2>>"$work/baseline.log" &
    pids+=($!)
    wait_until_up "http://127.0.0.1:$baseline_port/brindleapi/getconfig"
  fi
  wait_until_up "http://127.0.0.1:$hello_port/"
  wait_until_up "http://127.0.0.1:$web_port/brindleapi/getconfig"
}

# make_tokens: fresh users, one stored token each.
source "$here/tokens.sh"

run_wrk() {  # pin script url
  local pin="$1" script="$2" url="$3" prefix=(taskset -c "$BRINDLE_BENCH_CORES")
  [ "$pin" = yes ] && [ "$cores" -gt 1 ] && prefix=(taskset -c "$(core_list 1 $((cores - 1)))")
  BRINDLE_TOKENS="$work/tokens" BRINDLE_WRK_THREADS="$wrk_threads" \
    "${prefix[@]}" wrk -t "$wrk_threads" -c "$connections" -d "${duration}s" \
    -s "$here/$script" "$url" | sed -n 's/^RESULT //p'
}

printf '%-14s %-6s %10s %9s %9s %7s %9s\n' target cores "req/s" "p50 ms" "p99 ms" errors "of hello"
report() {  # name cores result ceiling_rps
  read -r requests rps p50 p99 errors <<<"$3"
  local ratio="-"
  [ -n "${4:-}" ] && ratio="$(awk -v a="$rps" -v b="$4" 'BEGIN { printf "%.2f", a / b }')"
  awk -v n="$1" -v c="$2" -v r="$rps" -v p="$p50" -v q="$p99" -v e="$errors" -v x="$ratio" \
    'BEGIN { printf "%-14s %-6s %10d %9.3f %9.3f %7d %9s\n", n, c, r, p / 1000, q / 1000, e, x }'
}

for mode in $modes; do
  if [ "$mode" = one ]; then threads=1 pin=yes label=1; else threads="$cores" pin=no label="$cores"; fi
  start_servers "$threads" "$pin"
  hello="$(run_wrk "$pin" summary.lua "http://127.0.0.1:$hello_port/")"
  avatars="$(run_wrk "$pin" summary.lua "http://127.0.0.1:$web_port/brindleapi/getAvatars")"
  make_tokens "http://127.0.0.1:$web_port/brindleapi" $((connections * 2)) "$work/tokens"
  auth="$(run_wrk "$pin" authenticate.lua "http://127.0.0.1:$web_port/brindleapi/authenticate")"
  hello_rps="$(echo "$hello" | awk '{ print $2 }')"
  report hello "$label" "$hello"
  report getAvatars "$label" "$avatars" "$hello_rps"
  report authenticate "$label" "$auth" "$hello_rps"
  if [ -n "$baseline_program" ]; then
    make_tokens "http://127.0.0.1:$baseline_port/brindleapi" $((connections * 2)) "$work/tokens"
    old="$(run_wrk "$pin" authenticate.lua "http://127.0.0.1:$baseline_port/brindleapi/authenticate")"
    report "auth baseline" "$label" "$old" "$hello_rps"
    echo "$auth $old" | awk '{ printf "authenticate against the baseline: %.2fx req/s, p99 %.2fx\n", $2 / $7, $4 / $9 }'
  fi
  stop_all
done
