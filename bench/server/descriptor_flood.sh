#!/usr/bin/env bash
# What brindle-server spends when it runs out of file descriptors: started under
# `ulimit -n FILES` (prlimit), it gets CONNECTIONS idle connections to each port, more than its
# descriptors can hold, for N seconds; against the same with BASELINE connections to each port,
# which fit, on a fresh server in the same run. Prints the CPU time the server used
# (utime + stime from /proc/PID/stat), the bytes it logged, the lines saying it was out of
# descriptors, and the ratios.
#
# Settings (environment): FILES (256), CONNECTIONS per port (300), BASELINE per port (50),
# DURATION N seconds (10), BRINDLE_SERVER a program to measure instead of building one,
# BRINDLE_BENCH_BUILD the build directory (build/bench, Release), JOBS for the build (all CPUs).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/bench/server"
build="${BRINDLE_BENCH_BUILD:-$root/build/bench}"
files="${FILES:-256}"
connections="${CONNECTIONS:-300}"
baseline="${BASELINE:-50}"
seconds="${DURATION:-10}"

command -v node >/dev/null || { echo "descriptor_flood: node is missing (bash scripts/deps)"; exit 1; }
source "$here/lib.sh"
find_server

# CPU seconds of a process so far: fields 14 and 15 of /proc/PID/stat, in clock ticks.
cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' \
    "/proc/$1/stat"
}

# run_case NAME COUNT: prints "CPU_SECONDS LOG_BYTES SHORTAGE_LINES".
run_case() {
  local name="$1" count="$2" log="$work/server-$1.log"
  local server web match
  start_server "$log" prlimit --nofile="$files:$files" -- "$server_program" --web-port 0 \
    --socket-port 0 --threads 2 --data-dir "$work/data-$name"
  local before
  before="$(cpu_of "$server")"
  local load=()
  for port in "$match" "$web"; do
    node "$here/chunk_flood.js" --port "$port" --connections "$count" --seconds "$seconds" \
      --mode idle >/dev/null &
    load+=($!)
  done
  wait "${load[@]}" 2>/dev/null || true
  local after
  after="$(cpu_of "$server")"
  local bytes lines
  bytes="$(wc -c <"$log")"
  lines="$(grep -c "out of file descriptors\|accept failed" "$log" || true)"
  stop_all
  awk -v a="$after" -v b="$before" -v c="$bytes" -v l="$lines" 'BEGIN { print a - b, c, l }'
}

read -r base_cpu base_bytes base_lines <<<"$(run_case baseline "$baseline")"
read -r flood_cpu flood_bytes flood_lines <<<"$(run_case flood "$connections")"

echo "descriptor_flood: ulimit -n $files, $seconds s, $server_program"
awk -v bc="$base_cpu" -v bb="$base_bytes" -v bl="$base_lines" -v fc="$flood_cpu" \
  -v fb="$flood_bytes" -v fl="$flood_lines" -v n="$connections" -v m="$baseline" 'BEGIN {
  printf "%-28s %9s %11s %15s\n", "case", "CPU s", "log bytes", "shortage lines"
  printf "%-28s %9.2f %11d %15d\n", m " idle per port (fit)", bc, bb, bl
  printf "%-28s %9.2f %11d %15d\n", n " idle per port (too many)", fc, fb, fl
  printf "ratio too many/fit: CPU %.1f, log %.1f\n", fc / (bc > 0.01 ? bc : 0.01), fb / bb
}'
