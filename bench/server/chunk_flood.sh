#!/usr/bin/env bash
# Memory of brindle-server under chunk extensions that never end: M connections to each port
# (the web API and the match server's polling transport) each send "5;eeee..." for N seconds,
# reconnecting whenever the server closes them, against M idle connections to each port in the
# same run. Each case gets a fresh server on free ports; its resident memory (VmRSS, and the
# peak VmHWM, from /proc/PID/status) is read after the N seconds. Prints both and their ratio.
#
# A server that holds what it is sent would take the machine's memory: a run stops early, and
# says so, once the server passes LIMIT_MB.
#
# Settings (environment): CONNECTIONS M per port (3), DURATION N seconds (3), LIMIT_MB (1024),
# BRINDLE_SERVER a program to measure instead of building one, BRINDLE_BENCH_BUILD the build
# directory (build/bench, Release), JOBS for the build (all CPUs).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/bench/server"
build="${BRINDLE_BENCH_BUILD:-$root/build/bench}"
connections="${CONNECTIONS:-3}"
seconds="${DURATION:-3}"
limit_kb=$(("${LIMIT_MB:-1024}" * 1024))

command -v node >/dev/null || { echo "chunk_flood: node is missing (bash scripts/deps)"; exit 1; }
source "$here/lib.sh"
find_server

kb_of() {  # pid field
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}

# run_case MODE: starts a server, loads both ports for the seconds, prints "RSS_KB HWM_KB NOTE".
run_case() {
  local mode="$1" log="$work/server-$1.log"
  local server web match
  start_server "$log" "$server_program" --web-port 0 --socket-port 0 --threads 2 \
    --data-dir "$work/data-$mode"

  local load=()
  node "$here/chunk_flood.js" --port "$web" --connections "$connections" --seconds "$seconds" \
    --mode "$mode" --path /brindleapi/authenticate >"$work/web-$mode.out" &
  load+=($!)
  node "$here/chunk_flood.js" --port "$match" --connections "$connections" --seconds "$seconds" \
    --mode "$mode" --path "/socket.io/?EIO=4&transport=polling" >"$work/match-$mode.out" &
  load+=($!)
  local note="" rss=0 started
  started="$(date +%s%N)"
  while kill -0 "${load[0]}" 2>/dev/null || kill -0 "${load[1]}" 2>/dev/null; do
    rss="$(kb_of "$server" VmRSS)"
    if [ "${rss:-0}" -gt "$limit_kb" ]; then
      note="stopped after $(((($(date +%s%N) - started) / 1000000))) ms: over ${LIMIT_MB:-1024} MB"
      kill "${load[@]}" 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
  wait "${load[@]}" 2>/dev/null || true
  rss="$(kb_of "$server" VmRSS)"
  local hwm
  hwm="$(kb_of "$server" VmHWM)"
  if ! kill -0 "$server" 2>/dev/null; then note="the server died"; fi
  local refused=0 sent=0
  for port in web match; do
    read -r _ s r _ <<<"$(grep RESULT "$work/$port-$mode.out" || echo "RESULT 0 0 0")"
    sent=$((sent + s))
    refused=$((refused + r))
  done
  stop_all
  echo "${rss:-0} ${hwm:-0} $sent $refused ${note:--}"
}

read -r idle_rss idle_hwm _ _ idle_note <<<"$(run_case idle)"
read -r flood_rss flood_hwm flood_sent flood_refused flood_note <<<"$(run_case flood)"

echo "chunk_flood: $connections connections per port, $seconds s, $server_program"
awk -v ir="$idle_rss" -v ih="$idle_hwm" -v in_="$idle_note" -v fr="$flood_rss" -v fh="$flood_hwm" \
  -v fs="$flood_sent" -v fn="$flood_refused" -v fo="$flood_note" 'BEGIN {
  printf "%-20s %9s %9s %10s %9s  %s\n", "case", "RSS MB", "peak MB", "written MB", "refusals", "note"
  printf "%-20s %9.1f %9.1f %10s %9s  %s\n", "idle", ir / 1024, ih / 1024, "-", "-", in_
  printf "%-20s %9.1f %9.1f %10.1f %9d  %s\n", "endless extensions", fr / 1024, fh / 1024,
         fs / 1048576, fn, fo
  printf "ratio endless/idle: RSS %.2f, peak %.2f\n", fr / ir, fh / ih
}'
