#!/usr/bin/env bash
# Three nodes of the built brindle-server behind HAProxy, on one PostgreSQL store and one Redis
# (scripts/cluster), seen through the balancer:
# - getconfig advertises the balancer's addresses, not a node's;
# - guests spread over every node, and a token signs in again wherever the request lands;
# - a Socket.IO session's requests reach the node that holds it, also as a WebSocket upgrade;
# - scratch-redis starts, restarts and stops a Redis of its own, and the cluster goes on
#   answering after its Redis restarts;
# - with a node stopped, the others take its share, and its sessions are refused as unknown.
#   cluster_test.sh BRINDLE_SERVER
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

if [ "${1:-}" != --inside ]; then
  [ $# -eq 1 ] || { echo "usage: cluster_test.sh BRINDLE_SERVER" >&2; exit 2; }
  # No setting of ours may reach the nodes but the test's own.
  for name in $(compgen -e); do
    if [[ "$name" == BRINDLE_* || "$name" == NODES || "$name" == KEEP ]]; then unset "$name"; fi
  done
  # Its data is thrown away: nothing need reach the disk.
  export BRINDLE_PG_OPTIONS="-c fsync=off -c full_page_writes=off" BRINDLE_THREADS=2
  BRINDLE_SERVER_PROGRAM="$1" NODES=3 BRINDLE_CLUSTER_WEB_PORT=0 BRINDLE_CLUSTER_SOCKET_PORT=0 \
    exec bash "$root/scripts/cluster" -- bash "$0" --inside
fi

# From here on, inside the running cluster.
fail() {
  echo "cluster_test: $*" >&2
  for log in "$BRINDLE_CLUSTER_DIR"/n*/server.log; do echo "--- $log" >&2; tail -20 "$log" >&2; done
  exit 1
}
web_port="${BRINDLE_CLUSTER_WEB#http://127.0.0.1:}"
web_port="${web_port%%/*}"
socket_port="${BRINDLE_CLUSTER_SOCKET##*:}"
read -r -a nodes <<<"$BRINDLE_CLUSTER_NODES"
node_count="${#nodes[@]}"
# The ports of node K (from 1): node_web, node_socket.
node_ports() {
  local ports="${nodes[$1 - 1]#*=}"
  node_web="${ports%%:*}"
  node_socket="${ports#*:}"
}

# request METHOD PORT TARGET [BODY [TYPE]]: one HTTP request to 127.0.0.1:PORT, through bash's
# own TCP client; sets status and body.
request() {
  local reply data="${4-}" type="${5:-application/x-www-form-urlencoded}"
  exec 3<>"/dev/tcp/127.0.0.1/$2"
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n%s' \
    "$1" "$3" "$type" "${#data}" "$data" >&3
  reply="$(cat <&3)"
  exec 3<&-
  status="$(head -1 <<<"$reply" | cut -d' ' -f2)"
  body="${reply#*$'\r\n\r\n'}"
}
# The string or number value of FIELD in the JSON object in body.
field() {
  sed -n "s/.*\"$1\":\"\{0,1\}\([^\",}]*\).*/\1/p" <<<"$body"
}

request GET "$web_port" /brindleapi/getconfig
[ "$status" = 200 ] || fail "getconfig through the balancer answered $status: $body"
[ "$(field socketPort)" = "$socket_port" ] || fail "getconfig advertises a node's port: $body"
[ "$(field socketUrl)" = http://127.0.0.1 ] || fail "getconfig advertises another host: $body"
[ "$(field avatarUrl)" = "$BRINDLE_CLUSTER_WEB/avatars" ] || fail "getconfig advertises a node's web API: $body"

# Round robin gives each node some of the new guests; each node logs those it made.
for _ in $(seq 1 $((2 * node_count))); do
  request POST "$web_port" /brindleapi/authenticate ""
  [ "$status" = 200 ] || fail "a new guest through the balancer: $status $body"
done
for k in $(seq 1 "$node_count"); do
  grep -q "new guest user" "$BRINDLE_CLUSTER_DIR/n$k/server.log" || fail "node n$k made no guest"
done
# Every sign-in rotates the token; an unknown token would get a new guest of another id.
user="$(field id)"
token="$(field token)"
for _ in $(seq 1 $((2 * node_count))); do
  request POST "$web_port" /brindleapi/authenticate "token=$token"
  [ "$status" = 200 ] || fail "a sign-in through the balancer: $status $body"
  [ "$(field id)" = "$user" ] || fail "a sign-in through the balancer gave another user: $body"
  token="$(field token)"
done
# Straight to the nodes: made on the first, signed in on the last.
node_ports 1
request POST "$node_web" /brindleapi/authenticate ""
user="$(field id)"
node_ports "$node_count"
request POST "$node_web" /brindleapi/authenticate "token=$(field token)"
if [ "$status" != 200 ] || [ "$(field id)" != "$user" ]; then
  fail "a token made on n1 did not sign in on n$node_count: $status $body"
fi

# Engine.IO sessions: a handshake goes round robin, what follows goes to the session's node.
polling='/socket.io/?EIO=4&transport=polling'
seen=" "
declare -A session_of
for _ in $(seq 1 $((2 * node_count))); do
  request GET "$socket_port" "$polling"
  [ "$status" = 200 ] || fail "a handshake through the balancer: $status $body"
  sid="$(field sid)"
  [[ "$sid" =~ ^n[0-9]+\. ]] || fail "a session id names no node: $body"
  seen+="${sid%%.*} "
  session_of[${sid%%.*}]="$sid"
  request POST "$socket_port" "$polling&sid=$sid" 40 "text/plain;charset=UTF-8"
  [ "$status" = 200 ] || fail "a POST of session $sid through the balancer: $status $body"
  request GET "$socket_port" "$polling&sid=$sid"
  if [ "$status" != 200 ] || [[ "$body" != 4* ]]; then
    fail "a GET of session $sid through the balancer: $status $body"
  fi
done
for k in $(seq 1 "$node_count"); do
  [[ "$seen" == *" n$k "* ]] || fail "no session began on n$k (sessions on:$seen)"
done
# The routing matters: another node does not know the session.
holder="${sid%%.*}"
other=$((${holder#n} % node_count + 1))
node_ports "$other"
request GET "$node_socket" "$polling&sid=$sid"
[ "$status" = 400 ] || fail "node n$other answered $status for a session of $holder: $body"
# The session's upgrade to a WebSocket passes through.
exec 3<>"/dev/tcp/127.0.0.1/$socket_port"
printf 'GET /socket.io/?EIO=4&transport=websocket&sid=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n' \
  "$sid" >&3
read -r line <&3
exec 3<&-
[[ "$line" == "HTTP/1.1 101 "* ]] || fail "the WebSocket upgrade through the balancer: $line"

# scratch-redis, on a server of its own: only the owner's socket, no TCP.
redis="$BRINDLE_CLUSTER_DIR/redis-own"
url="$(bash "$root/scripts/lib/scratch-redis" start "$redis")"
[ "$url" = "unix://$redis/redis.sock" ] || fail "scratch-redis start printed $url"
[ "$(stat -c %a "$redis")" = 700 ] || fail "the Redis socket's directory is open to others"
[ "$(redis-cli -s "$redis/redis.sock" config get port | tail -1)" = 0 ] || fail "Redis listens on TCP"
pid="$(cat "$redis/redis.pid")"
bash "$root/scripts/lib/scratch-redis" stop "$redis"
! kill -0 "$pid" 2>/dev/null || fail "scratch-redis stop left Redis running"
! redis-cli -s "$redis/redis.sock" ping >/dev/null 2>&1 || fail "Redis answers after stop"

# The cluster's own: it restarts on the same socket, empty, and the cluster still serves.
cluster_redis="${BRINDLE_CLUSTER_REDIS#unix://}"
redis-cli -s "$cluster_redis" set cluster_test before >/dev/null
pid="$(cat "$BRINDLE_CLUSTER_DIR/redis/redis.pid")"
bash "$root/scripts/lib/scratch-redis" restart "$BRINDLE_CLUSTER_DIR/redis"
[ "$(redis-cli -s "$cluster_redis" ping)" = PONG ] || fail "Redis does not answer after restart"
[ "$(cat "$BRINDLE_CLUSTER_DIR/redis/redis.pid")" != "$pid" ] || fail "Redis did not restart"
[ -z "$(redis-cli -s "$cluster_redis" get cluster_test)" ] || fail "Redis kept its data over restart"
request POST "$web_port" /brindleapi/authenticate ""
[ "$status" = 200 ] || fail "a new guest after Redis restarted: $status $body"
request GET "$socket_port" "$polling"
[ "$status" = 200 ] || fail "a handshake after Redis restarted: $status $body"
# A node stops: the balancer sends its share elsewhere, and its sessions are refused as unknown
# there, so that their clients start anew.
last="n$node_count"
pid="$(cat "$BRINDLE_CLUSTER_DIR/$last/server.pid")"
kill -TERM "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
for _ in $(seq 1 $((2 * node_count))); do
  request POST "$web_port" /brindleapi/authenticate ""
  [ "$status" = 200 ] || fail "a new guest with $last down: $status $body"
  request GET "$socket_port" "$polling"
  [ "$status" = 200 ] || fail "a handshake with $last down: $status $body"
  [[ "$(field sid)" != "$last."* ]] || fail "a session began on the stopped $last"
done
request GET "$socket_port" "$polling&sid=${session_of[$last]}"
[ "$status" = 400 ] || fail "a session of the stopped $last was answered $status: $body"
echo "cluster_test: the cluster serves through its balancer"
