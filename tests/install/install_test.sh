#!/usr/bin/env bash
# The programs find their data wherever they run, with no BRINDLE_* variable set:
# - installed by `cmake --install` into a temporary prefix, brindle-server reads the installed
#   assets, answers the web API, and the installed brindle plays a match against its AI;
# - a copy of the build's brindle-server outside the source tree (as a build folder elsewhere
#   holds it) reads the assets of the source tree it was built from.
# Each program runs from an empty folder outside the tree, with a home of its own.
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR BUILT_SERVER
set -euo pipefail
cmake_command="$1"
build="$2"
source_root="$(cd "$3" && pwd)"
source_assets="$source_root/assets"
built_server="$4"

scratch="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "install_test: $*" >&2
  for log in "$scratch"/*.log; do echo "--- $log" >&2; tail -40 "$log" >&2; done
  exit 1
}
# Inside the tree, a walk up from the programs would find the source assets.
[[ "$scratch/" != "$source_root/"* ]] || fail "the temporary folder $scratch is inside the tree"

# No variable of ours may point the programs at the data, and none of their files may land in
# the real home.
for name in $(compgen -e); do
  if [[ "$name" == BRINDLE_* ]]; then unset "$name"; fi
done
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
mkdir -p "$HOME"

prefix="$scratch/prefix"
"$cmake_command" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install failed"
for file in bin/brindle bin/brindle-server share/brindle/assets/scene.json; do
  [ -e "$prefix/$file" ] || fail "the install lacks $file"
done
cmp -s "$prefix/share/brindle/assets/scene.json" "$source_assets/scene.json" ||
  fail "the installed scene.json is not the source tree's"

# Starts a server program from an empty folder on free ports; sets web_port once it answers.
start_server() {
  local program="$1" run="$scratch/run-$2"
  mkdir -p "$run"
  (cd "$run" && exec "$program" --web-port 0 --socket-port 0 --data-dir "$scratch/data-$2" \
    --threads 2 --ai-wait 1 --ai-pause 0 --turn-limit 2) 2>"$scratch/$2-server.log" &
  server_pid=$!
  web_port=""
  # Sanitised builds take some seconds to draw the art at start-up.
  for _ in $(seq 1 1200); do
    web_port="$(sed -n 's|.*web API at http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' \
      "$scratch/$2-server.log")"
    [ -n "$web_port" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || fail "$2: brindle-server stopped at start-up"
    sleep 0.1
  done
  fail "$2: brindle-server did not start"
}
stop_server() {
  kill -TERM "$server_pid"
  wait "$server_pid" || fail "brindle-server did not stop cleanly"
  server_pid=""
}
# The body of GET /brindleapi/getconfig, through bash's own TCP client.
get_config() {
  exec 3<>"/dev/tcp/127.0.0.1/$web_port"
  printf 'GET /brindleapi/getconfig HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
  cat <&3
  exec 3<&-
}
expect_assets() {
  grep -qF "server: assets in $2" "$scratch/$1-server.log" ||
    fail "$1: brindle-server did not take its assets from $2"
}

# Installed: the server and the client, both from the prefix.
start_server "$prefix/bin/brindle-server" installed
expect_assets installed "$prefix/share/brindle/assets"
reply="$(get_config)"
[[ "$reply" == "HTTP/1.1 200"* && "$reply" == *'"socketPort":'* ]] ||
  fail "installed: getconfig answered: $reply"
mkdir -p "$scratch/run-client"
(cd "$scratch/run-client" && timeout 300 "$prefix/bin/brindle" --headless --play 1 --ai \
  --speed 20 --api-host "127.0.0.1:$web_port") >"$scratch/client.out" 2>"$scratch/client.log" ||
  fail "installed: brindle did not play its match"
grep -q '^match 1: ' "$scratch/client.out" || fail "installed: brindle reported no match"
stop_server

# Built elsewhere: a copy of the build's program, away from the source tree.
mkdir -p "$scratch/elsewhere"
cp "$built_server" "$scratch/elsewhere/brindle-server"
start_server "$scratch/elsewhere/brindle-server" elsewhere
expect_assets elsewhere "$source_assets"
stop_server
echo "install_test: both programs found their data"
