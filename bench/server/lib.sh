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
