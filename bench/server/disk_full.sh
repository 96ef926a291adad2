#!/usr/bin/env bash
# Match results through a full disk: brindle-server with its data folder on a small tmpfs
# (4 MiB) plays MATCHES matches of stock socket.io-client bots against its AI, one match
# starting every PACE seconds; FILL_AT seconds in, the tmpfs is filled to the last byte for
# FILL seconds, then freed. After a stop (SIGTERM) it prints how many of the matches that ended
# have their result in the database, how many ended while the disk was full, and what the log
# said about the store.
#
# Needs root (a mount, in a mount namespace of its own so nothing outside sees it); without it
# it says so and exits 0. Settings (environment): MATCHES (32), PACE (1), FILL_AT (6), FILL
# (20), BRINDLE_BENCH_BUILD build directory (build/bench, Release), JOBS for the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BRINDLE_BENCH_BUILD:-$root/build/bench}"
matches="${MATCHES:-32}"
pace="${PACE:-1}"
fill_at="${FILL_AT:-6}"
fill="${FILL:-20}"

# The mount lives in a namespace of this script's own, and goes with it.
if [ -z "${BRINDLE_DISK_FULL_NS:-}" ]; then
  if BRINDLE_DISK_FULL_NS=1 unshare --mount --propagation private true 2>/dev/null; then
    exec env BRINDLE_DISK_FULL_NS=1 unshare --mount --propagation private bash "$0" "$@"
  fi
  echo "disk_full: cannot make a mount namespace here (needs root); skipped"
  exit 0
fi

[ -d "$root/tests/peers/node_modules" ] || { echo "disk_full: run bash scripts/deps first"; exit 1; }
work="$(mktemp -d)"
disk="$work/disk"
mkdir -p "$disk"
if ! mount -t tmpfs -o size=4m,mode=0700 tmpfs "$disk" 2>/dev/null; then
  echo "disk_full: cannot mount a tmpfs here (needs root); skipped"
  rm -rf "$work"
  exit 0
fi
server_pid=""
bot_pids=()
bot_ids=()
cleanup() {
  for pid in "${bot_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null || true
  umount "$disk" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF \
  -DBRINDLE_BENCH=ON && cmake --build "$build" --target brindle-server -j "${JOBS:-$(nproc)}"; } \
  >"$work/build.log" 2>&1; then
  tail -30 "$work/build.log"
  exit 1
fi

# Short matches (two turns, a quick AI), as in the robustness tests.
"$build/src/server/brindle-server" --web-port 0 --socket-port 0 --threads 2 --data-dir "$disk" \
  --turn-limit 2 --ai-pause 0 --ai-candidates 8 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q "web API at" "$work/server.log" && break
  sleep 0.1
done
api="$(sed -n 's|.*web API at \(http://127\.0\.0\.1:[0-9]*/brindleapi\)/.*|\1|p' "$work/server.log")"
port="$(sed -n 's|.*match server on port \([0-9]*\).*|\1|p' "$work/server.log")"
if [ -z "$api" ] || [ -z "$port" ]; then
  echo "disk_full: the server did not start"
  cat "$work/server.log"
  exit 1
fi

# Every player before the fill: a new guest is a write. Setting the avatar uses the token once,
# so that joining a match is only a read.
players=()
for _ in $(seq "$matches"); do
  answer="$(curl -sf -X POST "$api/authenticate")"
  token="$(echo "$answer" | grep -o '"token":"[0-9a-f]*"' | cut -d '"' -f 4)"
  id="$(echo "$answer" | grep -o '"id":"[0-9a-f]*"' | head -1 | cut -d '"' -f 4)"
  curl -sf -X POST -d "token=$token&avatar_id=2" "$api/setavatar" >/dev/null
  players+=("$token $id")
done

ended() { grep -c ': ended ' "$work/server.log" || true; }
fill_disk() {  # to the last byte: large writes, then smaller ones for the last pages
  local size
  for size in 65536 4096 512 1; do
    dd if=/dev/zero of="$disk/filler" bs="$size" oflag=append conv=notrunc status=none 2>/dev/null || true
  done
}

# A bot's standard input stays open while this script holds the pipe.
mkfifo "$work/hold"
exec 8<>"$work/hold"
start=$SECONDS
filled=no
ended_at_fill=0
ended_at_free=0
for player in "${players[@]}"; do
  read -r token id <<<"$player"
  timeout 120 node "$root/tests/peers/player_bot.js" --port "$port" --token "$token" \
    --user "$id" --request-ai <&8 >"$work/bot.$id" 2>&1 &
  bot_pids+=($!)
  bot_ids+=("$id")
  sleep "$pace"
  if [ "$filled" = no ] && ((SECONDS - start >= fill_at)); then
    ended_at_fill="$(ended)"
    fill_disk
    filled=yes
    fill_began=$SECONDS
    echo "disk_full: disk filled ($(df --output=avail -B1 "$disk" | tail -1 | tr -d ' ') bytes free) after $ended_at_fill matches"
  fi
  if [ "$filled" = yes ] && ((SECONDS - fill_began >= fill)); then
    ended_at_free="$(ended)"
    rm -f "$disk/filler"
    filled=freed
  fi
done
# The fill lasts its time even when the last match started earlier.
if [ "$filled" = yes ]; then
  sleep $((fill - (SECONDS - fill_began) > 0 ? fill - (SECONDS - fill_began) : 0))
  ended_at_free="$(ended)"
  rm -f "$disk/filler"
fi
# Each bot until its match ended (or it gave up).
for i in "${!bot_pids[@]}"; do
  while kill -0 "${bot_pids[i]}" 2>/dev/null && ! grep -q '^ended ' "$work/bot.${bot_ids[i]}"; do
    sleep 0.2
  done
  kill "${bot_pids[i]}" 2>/dev/null || true
done
bot_pids=()

kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=""
total="$(ended)"
stored="$(sqlite3 "$disk/brindle.sqlite3" 'SELECT count(*) FROM match_results')"
held=0
[ -f "$disk/held-results.txt" ] && held="$(grep -c . "$disk/held-results.txt" || true)"
echo "matches ended: $total (while the disk was full: $((ended_at_free - ended_at_fill)))"
echo "results stored: $stored of $total; held for the next start: $held"
echo "log: $(grep -c 'could not be stored' "$work/server.log" || true) dropped results," \
  "$(grep -c 'rollback failed' "$work/server.log" || true) failed rollbacks," \
  "$(grep -c 'cannot take match results for now' "$work/server.log" || true) times 'cannot take for now'," \
  "$(grep -c 'takes match results again' "$work/server.log" || true) times 'takes them again'"
