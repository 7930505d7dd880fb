#!/usr/bin/env bash
# Starts and stops build/zelk-standin, the local stand-in service, and build/zelk-standin-upstream,
# the echo server it proxies to, for scripts/demo and scripts/bench. Source it; needs ZELK_ROOT
# and a built tree (ZELK_BUILD_DIR, by default $ZELK_ROOT/build).

# zelk_standin_line FILE PREFIX PID: prints the rest of FILE's first line that starts with PREFIX,
# waiting up to 10 s for it (checked every 20 ms; only whole lines count); fails
# at once when PID ends first.
zelk_standin_line() {
  local file=$1 prefix=$2 pid=$3 i line
  for ((i = 0; i < 500; i++)); do
    while IFS= read -r line; do
      case $line in "$prefix"*) printf '%s\n' "${line#"$prefix"}"; return 0 ;; esac
    done < "$file"
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

# zelk_standin_start DIR [CP_PORT DP_PORT]: starts the stand-in with its state in DIR/state on
# 127.0.0.1 (free ports unless given) and sets STANDIN_URL, STANDIN_PORT, STANDIN_DATA_URL and
# STANDIN_PID.
zelk_standin_start() {
  local dir=$1 port=${2:-0} data_port=${3:-0}
  # The file exists before the first look at it: the child creates it only once it runs.
  : > "$dir/standin.out"
  # Scripted Policies compile with the project's own Policy builder.
  "${ZELK_BUILD_DIR:-$ZELK_ROOT/build}/zelk-standin" --state-dir "$dir/state" --port "$port" --data-port "$data_port" \
    --policy-builder "$ZELK_ROOT/sdk/policy/bin/zelk-policy.mjs" > "$dir/standin.out" 2>&1 &
  STANDIN_PID=$!
  # The data plane line comes second, so both URLs are known once it is there.
  STANDIN_DATA_URL=$(zelk_standin_line "$dir/standin.out" "data plane on " "$STANDIN_PID") || STANDIN_DATA_URL=
  STANDIN_URL=$(zelk_standin_line "$dir/standin.out" "listening on " "$STANDIN_PID") || STANDIN_URL=
  if [ -z "$STANDIN_URL" ] || [ -z "$STANDIN_DATA_URL" ]; then
    echo "zelk-standin did not start" >&2
    cat "$dir/standin.out" >&2
    zelk_standin_stop
    return 1
  fi
  STANDIN_PORT=${STANDIN_URL##*:}
}

zelk_standin_stop() {
  [ -n "${STANDIN_PID:-}" ] || return 0
  kill "$STANDIN_PID" 2>/dev/null || true
  wait "$STANDIN_PID" 2>/dev/null || true
  STANDIN_PID=
}

# zelk_upstream_start DIR: starts the echo upstream and sets UPSTREAM_URL and UPSTREAM_PID.
zelk_upstream_start() {
  local dir=$1
  : > "$dir/upstream.out"
  "${ZELK_BUILD_DIR:-$ZELK_ROOT/build}/zelk-standin-upstream" > "$dir/upstream.out" 2>&1 &
  UPSTREAM_PID=$!
  UPSTREAM_URL=$(zelk_standin_line "$dir/upstream.out" "listening on " "$UPSTREAM_PID") || UPSTREAM_URL=
  [ -n "$UPSTREAM_URL" ] || { echo "zelk-standin-upstream did not start" >&2; cat "$dir/upstream.out" >&2; return 1; }
}

zelk_upstream_stop() {
  [ -n "${UPSTREAM_PID:-}" ] || return 0
  kill "$UPSTREAM_PID" 2>/dev/null || true
  wait "$UPSTREAM_PID" 2>/dev/null || true
  UPSTREAM_PID=
}
