# shellcheck shell=bash
# Sourced by the wrk scripts (run_wrk.sh, bench/cluster/auth_nodes.sh) for authenticate.lua.
#
# make_tokens API COUNT FILE: COUNT fresh users from the web API whose base URL is API (ending
# in /brindleapi), their stored tokens one a line in FILE. Every authentication retires the token
# it used, so a run needs tokens of its own.
make_tokens() {
  local api="$1" count="$2" file="$3"
  : >"$file"
  for _ in $(seq "$count"); do
    curl -sf -X POST "$api/authenticate" |
      grep -o '"token":"[0-9a-f]*"' | cut -d '"' -f 4 >>"$file"
  done
}
