#!/usr/bin/env bash
# Whole matches on a cluster (scripts/cluster: three nodes, PostgreSQL, Redis, HAProxy), played
# by the stock socket.io-client (tests/peers/player_bot.js) through the balancer, each bot
# started again when its connection drops, as a device comes back through its network-error
# panel:
# - twenty pairs (PAIRS), most of them split across two nodes, all play to the end, and each
#   match's result is in PostgreSQL once;
# - the same with one node killed (SIGKILL) in the middle: the matches it ran go on on another
#   node from their last turn, their players come back, and no other player notices;
# - Redis restarted, empty, while a player waits: the nodes queue their waiting players again,
#   and nobody is paired twice or lost;
# - two `brindle --headless` clients play a whole match through the balancer.
#   cluster_match_test.sh BRINDLE_SERVER BRINDLE_CLIENT [PAIRS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

if [ "${1:-}" != --inside ]; then
  [ $# -ge 2 ] || { echo "usage: cluster_match_test.sh BRINDLE_SERVER BRINDLE_CLIENT [PAIRS]" >&2; exit 2; }
  for name in $(compgen -e); do
    if [[ "$name" == BRINDLE_* || "$name" == NODES || "$name" == KEEP ]]; then unset "$name"; fi
  done
  export BRINDLE_PG_OPTIONS="-c fsync=off -c full_page_writes=off" BRINDLE_THREADS=2
  # Quick matches of bots that shoot at once; long enough that a node dies in the middle.
  export BRINDLE_AI_PAUSE=0 BRINDLE_AI_WAIT=25 BRINDLE_TURN_LIMIT=40 BRINDLE_AI_CANDIDATES=8
  export BRINDLE_TEST_CLIENT="$2" BRINDLE_TEST_PAIRS="${3:-20}"
  for scenario in pairs kill redis headless; do
    echo "cluster_match_test: $scenario" >&2
    BRINDLE_SERVER_PROGRAM="$1" NODES=3 BRINDLE_CLUSTER_WEB_PORT=0 BRINDLE_CLUSTER_SOCKET_PORT=0 \
      bash "$root/scripts/cluster" -- bash "$0" --inside "$scenario"
  done
  echo "cluster_match_test: all passed" >&2
  exit 0
fi

# From here on, inside the running cluster.
scenario="$2"
work="$BRINDLE_CLUSTER_DIR/players"
mkdir -p "$work"
fail() {
  echo "cluster_match_test ($scenario): $*" >&2
  for log in "$BRINDLE_CLUSTER_DIR"/n*/server.log; do
    echo "--- $log" >&2
    grep -v "overruled\|new guest" "$log" | tail -15 >&2
  done
  exit 1
}
players=$((2 * BRINDLE_TEST_PAIRS))
web="${BRINDLE_CLUSTER_WEB#http://}"
web="${web%%/*}"
socket_port="${BRINDLE_CLUSTER_SOCKET##*:}"
sql() { psql "$BRINDLE_CLUSTER_STORE" -Atc "$1"; }

# The bots' standard input: a pipe that never ends while this script runs (the bot stops when
# its input closes).
mkfifo "$work/hold"
exec 7<>"$work/hold"

# A new guest: sets token and user.
guest() {
  local reply
  reply="$(curl -sf -X POST "http://$web/brindleapi/authenticate")" || fail "no new guest"
  token="$(sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p' <<<"$reply")"
  user="$(sed -n 's/.*"id":"\([0-9a-f]*\)".*/\1/p' <<<"$reply")"
}

# device INDEX TOKEN USER: a player's device, which plays one match to its end and connects
# again whenever its connection drops before that.
device() {
  local log="$work/p$1.log"
  for _ in $(seq 1 8); do
    timeout 150 node "$root/tests/peers/player_bot.js" --port "$socket_port" --token "$2" \
      --user "$3" <"$work/hold" >>"$log" 2>&1 || true
    grep -q '^ended ' "$log" && return 0
    echo "restarting" >>"$log"
    sleep 1
  done
}

# start_players FIRST LAST: guests FIRST..LAST, each device started shortly after the last, so
# that consecutive players, the ones paired, reach different nodes.
declare -a users pids
start_players() {
  for i in $(seq "$1" "$2"); do
    guest
    users[i]="$user"
    device "$i" "$token" "$user" &
    pids[i]=$!
    sleep 0.25
  done
}

wait_players() {
  for pid in "${pids[@]}"; do wait "$pid" || true; done
}

# Every player's match ended, and each match is stored once, with every player in one match.
check_results() {
  local players="$1" matches=$(($1 / 2))
  for i in $(seq 1 "$players"); do
    grep -q '^ended ' "$work/p$i.log" || fail "player $i did not see the end of its match"
    ! grep -q '^violation' "$work/p$i.log" || fail "player $i: $(grep -m1 '^violation' "$work/p$i.log")"
  done
  [ "$(sql "SELECT count(*) FROM match_results")" = "$matches" ] ||
    fail "$(sql "SELECT count(*) FROM match_results") results stored for $matches matches"
  [ "$(sql "SELECT count(DISTINCT match_id) FROM match_results")" = "$matches" ] ||
    fail "a match's result was stored twice"
  for i in $(seq 1 "$players"); do
    local seen
    seen="$(sql "SELECT count(*) FROM match_results WHERE home_user_id = '${users[i]}' OR away_user_id = '${users[i]}'")"
    [ "$seen" = 1 ] || fail "player $i is in $seen stored matches"
  done
}

# Users in matches of node NAME, from its log.
users_of_matches_on() {
  sed -n "s/.*match $1-[^:]*: \([0-9a-f]*\) (home) against \([0-9a-f]*\) (away).*/\1 \2/p" \
    "$BRINDLE_CLUSTER_DIR/$1/server.log" | tr ' ' '\n'
}

case "$scenario" in
  pairs)
    start_players 1 "$players"
    wait_players
    check_results "$players"
    split=0
    for i in $(seq 1 2 $((players - 1))); do
      a="$(sed -n 's/^connect [a-z]* sid=\([a-z0-9]*\)\..*/\1/p' "$work/p$i.log" | head -1)"
      b="$(sed -n 's/^connect [a-z]* sid=\([a-z0-9]*\)\..*/\1/p' "$work/p$((i + 1)).log" | head -1)"
      [ "$a" = "$b" ] || split=$((split + 1))
    done
    [ "$split" -ge $((BRINDLE_TEST_PAIRS / 2)) ] || fail "only $split of $BRINDLE_TEST_PAIRS pairs were split across nodes"
    echo "cluster_match_test: $BRINDLE_TEST_PAIRS matches played, $split of them across two nodes" >&2
    ;;
  kill)
    start_players 1 "$players"
    # Every match under way: each player has seen a verdict.
    for _ in $(seq 1 900); do
      started=0
      for i in $(seq 1 "$players"); do grep -q '^in on_turn_success' "$work/p$i.log" && started=$((started + 1)); done
      [ "$started" = "$players" ] && break
      sleep 0.1
    done
    [ "$started" = "$players" ] || fail "only $started players saw a verdict"
    kill -KILL "$(cat "$BRINDLE_CLUSTER_DIR/n2/server.pid")"
    wait_players
    check_results "$players"
    # The players touched: those connected to n2, and those in matches n2 ran.
    touched=" $(users_of_matches_on n2 | tr '\n' ' ') "
    for i in $(seq 1 "$players"); do
      grep -q '^connect [a-z]* sid=n2\.' "$work/p$i.log" && touched+="${users[i]} "
    done
    taken="$(cat "$BRINDLE_CLUSTER_DIR"/n[13]/server.log | grep -c "taken over at turn" || true)"
    [ "$taken" -ge 1 ] || fail "no match of n2 was taken over"
    for i in $(seq 1 "$players"); do
      [[ "$touched" == *" ${users[i]} "* ]] && continue
      ! grep -q '^restarting' "$work/p$i.log" || fail "player $i, in no match of n2, lost its connection"
    done
    echo "cluster_match_test: $taken matches of the killed node went on elsewhere" >&2
    ;;
  redis)
    start_players 1 3  # a pair, and a third who waits
    sleep 1
    bash "$root/scripts/lib/scratch-redis" restart "$BRINDLE_CLUSTER_DIR/redis" >/dev/null
    sleep 2
    start_players 4 6
    wait_players
    check_results 6
    for i in $(seq 1 6); do
      found="$(grep -c '^in match_found' "$work/p$i.log")"
      [ "$found" = 1 ] || fail "player $i was paired $found times"
    done
    ;;
  headless)
    for i in 1 2; do
      mkdir -p "$work/client$i"
      XDG_DATA_HOME="$work/client$i" timeout 200 "$BRINDLE_TEST_CLIENT" --headless --play 1 \
        --speed 10 --seed "$i" --api-host "$web" >"$work/client$i.log" 2>&1 &
      pids[i]=$!
      sleep 0.5
    done
    for i in 1 2; do wait "${pids[i]}" || fail "headless client $i failed: $(tail -5 "$work/client$i.log")"; done
    [ "$(sql "SELECT count(*) FROM match_results WHERE home_user_id IS NOT NULL AND away_user_id IS NOT NULL")" = 1 ] ||
      fail "the two clients did not play one match against each other"
    ;;
esac
