# Sourced by the server benchmarks, after they set `root` and `build`: a scratch folder `work`,
# the processes they start (`pids`), stopped and removed at exit, and a Release build of what
# they measure.
work="$(mktemp -d)"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

# Builds the named targets in $build (Release, benchmarks on), with JOBS jobs (all CPUs); shows
# the end of the build's output and exits when it fails.
build_targets() {
  if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF \
    -DBRINDLE_BENCH=ON && cmake --build "$build" --target "$@" -j "${JOBS:-$(nproc)}"; } \
    >"$work/build.log" 2>&1; then
    tail -30 "$work/build.log"
    exit 1
  fi
}

# Sets `server_program`, the server to measure: BRINDLE_SERVER, or brindle-server built here.
find_server() {
  server_program="${BRINDLE_SERVER:-}"
  if [ -z "$server_program" ]; then
    build_targets brindle-server
    server_program="$build/src/server/brindle-server"
  fi
}

# start_server LOG COMMAND...: runs COMMAND (a server on free ports, perhaps behind a wrapper
# such as prlimit) with its standard error in LOG, and sets `server` (its pid), `web` and
# `match` (its ports) once both serve; exits when it does not start.
start_server() {
  local log="$1"
  shift
  "$@" 2>"$log" &
  server=$!
  pids+=("$server")
  web="" match=""
  for _ in $(seq 200); do
    web="$(sed -n 's|.*web API at http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log")"
    match="$(sed -n 's/.*match server on port \([0-9]*\).*/\1/p' "$log")"
    [ -n "$web" ] && [ -n "$match" ] && return 0
    sleep 0.1
  done
  echo "$(basename "$0" .sh): the server did not start"
  cat "$log"
  exit 1
}
