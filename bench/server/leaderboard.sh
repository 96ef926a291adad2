#!/usr/bin/env bash
# The leaderboard's answer time with 10,000 players, on SQLite and on PostgreSQL, against
# "getAvatars" (a fixed answer) measured the same way in the same run: wrk with summary.lua on
# "getLeaderboard" without a token (the first 50), with a token (the first 50 and the player's
# own rank, counted over the players above), and "getMatches" of a player with 50 matches.
# The server runs on one core with one I/O thread (the first of the benchmark's cores),
# PostgreSQL on the second, wrk on the rest. The players are written straight into the database
# (experience spread over 0 to 4999, so many share a level and some their experience), the asking
# player ranked in the middle.
#
# Prints requests per second, p50, p99 and errors of each, and each rate as a fraction of
# getAvatars' on the same store.
#
# Settings (environment): USERS (10000), DURATION seconds per run (10), CONNECTIONS (32),
# WRK_THREADS (2), BRINDLE_BENCH_BUILD build directory (build/bench, Release), JOBS for the
# build, BRINDLE_BENCH_CORES the CPUs it may use (a taskset list; every CPU by default; three or
# more keep the server, PostgreSQL and wrk apart).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BRINDLE_BENCH_BUILD:-$root/build/bench}"
users="${USERS:-10000}"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-32}"
wrk_threads="${WRK_THREADS:-2}"
source "$root/bench/cores.sh"
command -v wrk >/dev/null || { echo "leaderboard: wrk is missing (bash scripts/deps)"; exit 1; }
command -v sqlite3 >/dev/null || { echo "leaderboard: sqlite3 is missing"; exit 1; }
source "$root/bench/server/lib.sh"
# As root PostgreSQL runs as its own user, which must reach its directory in here.
[ "$(id -u)" -ne 0 ] || chmod 711 "$work"
pg_started=no
trap 'stop_all; [ "$pg_started" = no ] || bash "$root/scripts/lib/scratch-postgres" stop "$work/pg" >/dev/null || true; rm -rf "$work"' EXIT
find_server

server_core="${bench_cores[0]}"
pg_core="${bench_cores[1 % cores]}"
wrk_cores="$BRINDLE_BENCH_CORES"
[ "$cores" -ge 3 ] && wrk_cores="$(core_list 2 $((cores - 2)))"
[ "$cores" -ge 3 ] || echo "note: only $cores cores: the server, PostgreSQL and wrk share them"

# The players and, for the asking one, 50 matches against the AI; the SQL of each store.
sqlite_fill="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $users)
INSERT INTO users (id, name, token_hash, experience, level, avatar_id, created_at)
  SELECT printf('bench%06d', i), 'Bench ' || i, randomblob(32), (i * 7919) % 5000,
         1 + ((i * 7919) % 5000) / 250, 1 + i % 8, 0 FROM n;"
pg_fill="INSERT INTO users (id, name, token_hash, experience, level, avatar_id, created_at)
  SELECT 'bench' || lpad(i::text, 6, '0'), 'Bench ' || i,
         decode(md5(i::text) || md5((i + 1)::text), 'hex'), (i * 7919) % 5000,
         1 + ((i * 7919) % 5000) / 250, 1 + i % 8, 0 FROM generate_series(1, $users) AS i;"
asker_sql() {  # id
  local i sql="UPDATE users SET experience = 2500, level = 11 WHERE id = '$1';"
  for i in $(seq 50); do
    sql+="INSERT INTO match_results (home_user_id, home_score, away_score, home_experience,
      home_level, field_id, finished_at, match_id) VALUES ('$1', 1, 0, 2500, 11, 1, $((1700000000 + i)),
      'bench-$i');"
  done
  echo "$sql"
}

printf '%-11s %-22s %10s %9s %9s %7s %12s\n' store request "req/s" "p50 ms" "p99 ms" errors \
  "of avatars"
measure() {  # store-label path-and-query
  local line
  line="$(taskset -c "$wrk_cores" wrk -t "$wrk_threads" -c "$connections" -d "${duration}s" \
    -s "$root/bench/server/summary.lua" "$api/$2" | sed -n 's/^RESULT //p')"
  [ -n "$line" ] || { echo "leaderboard: wrk printed no result for $2"; exit 1; }
  echo "$line"
}
report() {  # store name result avatars-rps
  read -r _ rps p50 p99 errors <<<"$3"
  awk -v s="$1" -v n="$2" -v r="$rps" -v p="$p50" -v q="$p99" -v e="$errors" -v a="$4" \
    'BEGIN { printf "%-11s %-22s %10d %9.3f %9.3f %7d %12.2f\n", s, n, r, p / 1000, q / 1000, e, r / a }'
}

run_store() {  # label fill-command... (the server's options follow "--")
  local label="$1"
  shift
  local options=()
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  start_server "$work/$label.log" taskset -c "$server_core" "$server_program" --web-port 0 \
    --socket-port 0 --threads 1 --data-dir "$work/$label" "${options[@]}"
  api="http://127.0.0.1:$web/brindleapi"
  local auth token id
  auth="$(curl -sf -X POST "$api/authenticate")"
  token="$(echo "$auth" | grep -o '"token":"[0-9a-f]*"' | cut -d '"' -f 4)"
  id="$(echo "$auth" | grep -o '"id":"[0-9a-f]*"' | cut -d '"' -f 4)"
  "$@" "$(asker_sql "$id")"
  local avatars board mine matches
  avatars="$(measure "$label" getAvatars)"
  board="$(measure "$label" getLeaderboard)"
  mine="$(measure "$label" "getLeaderboard?token=$token")"
  matches="$(measure "$label" "getMatches?token=$token&limit=50")"
  local avatars_rps
  avatars_rps="$(echo "$avatars" | awk '{ print $2 }')"
  report "$label" getAvatars "$avatars" "$avatars_rps"
  report "$label" "getLeaderboard" "$board" "$avatars_rps"
  report "$label" "getLeaderboard, token" "$mine" "$avatars_rps"
  report "$label" "getMatches, 50" "$matches" "$avatars_rps"
  local rank
  rank="$(curl -sf "$api/getLeaderboard?token=$token" | grep -o '"me":{"rank":[0-9]*' | grep -o '[0-9]*$')"
  echo "$label: $users players and the asking one (rank $rank)"
  stop_all
}

sqlite_run() {  # sql
  sqlite3 "$work/sqlite/brindle.sqlite3" "PRAGMA busy_timeout = 10000; $sqlite_fill $1 ANALYZE;" >/dev/null
}
run_store sqlite -- sqlite_run

store="$(taskset -c "$pg_core" bash "$root/scripts/lib/scratch-postgres" start "$work/pg")" ||
  { echo "leaderboard: PostgreSQL did not start"; tail "$work/pg/server.log"; exit 1; }
pg_started=yes
pg_run() {  # sql
  psql -q "$store" -v ON_ERROR_STOP=1 -c "$pg_fill $1" >/dev/null
  # As autovacuum would soon: the visibility map lets the rank's counts read the index alone.
  psql -q "$store" -v ON_ERROR_STOP=1 -c "VACUUM ANALYZE" >/dev/null
}
run_store postgresql --store "$store" -- pg_run
echo "cores: server $server_core, PostgreSQL $pg_core, wrk $wrk_cores"
