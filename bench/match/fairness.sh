#!/usr/bin/env bash
# Fairness over many whole matches: PAIRS pairs of honest `brindle --headless` clients play
# MATCHES matches each against one brindle-server, which plays every shot itself. Prints how
# many matches ended and how many device reports the server overruled (for honest devices: 0),
# from the server's end-of-match lines.
#
# Settings (environment): PAIRS (5), MATCHES per client (10), SPEED of the clients' game clocks
# (10), BRINDLE_BENCH_BUILD build directory (build/release, Release), JOBS for the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BRINDLE_BENCH_BUILD:-$root/build/release}"
pairs="${PAIRS:-5}"
matches="${MATCHES:-10}"
speed="${SPEED:-10}"

work="$(mktemp -d)"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF &&
  cmake --build "$build" --target brindle brindle-server -j "${JOBS:-$(nproc)}"; } \
  >"$work/build.log" 2>&1; then
  tail -30 "$work/build.log"
  exit 1
fi

# A quick AI, and time for two clients to find each other.
"$build/src/server/brindle-server" --web-port 0 --socket-port 0 --data-dir "$work/data" \
  --ai-pause 0 --ai-wait 25 --ai-candidates 8 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q "web API at" "$work/server.log" && break
  sleep 0.1
done
api="$(sed -n 's|.*web API at http://\(127\.0\.0\.1:[0-9]*\)/brindleapi/.*|\1|p' "$work/server.log")"
[ -n "$api" ] || { echo "fairness: the server did not start"; cat "$work/server.log"; exit 1; }

clients=()
for i in $(seq $((2 * pairs))); do
  mkdir -p "$work/client$i"
  XDG_DATA_HOME="$work/client$i" "$build/src/app/brindle" --headless --play "$matches" \
    --speed "$speed" --seed "$i" --api-host "$api" >"$work/client$i.log" 2>&1 &
  clients+=($!)
done
for pid in "${clients[@]}"; do wait "$pid" || true; done

ended="$(grep -c ': ended ' "$work/server.log" || true)"
overruled="$(grep -c 'overruled$' "$work/server.log" || true)"
paired="$(grep -c 'against brindle-ai' "$work/server.log" || true)"
echo "matches ended: $ended (of them against the AI: $paired)"
echo "device reports overruled: $overruled"
grep 'overruled$' "$work/server.log" | grep -v ': ended ' | head -5 || true
