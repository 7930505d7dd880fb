#!/usr/bin/env bash
# Starts and stops build/zelk-standin, the local stand-in service, and build/zelk-standin-upstream,
# the echo server it proxies to, for scripts/demo and scripts/bench. Source it; needs ZELK_ROOT
# and a built tree.

# zelk_standin_start DIR [CP_PORT DP_PORT]: starts the stand-in with its state in DIR/state on
# 127.0.0.1 (free ports unless given) and sets STANDIN_URL, STANDIN_PORT, STANDIN_DATA_URL and
# STANDIN_PID.
zelk_standin_start() {
  local dir=$1 port=${2:-0} data_port=${3:-0} i
  "$ZELK_ROOT/build/zelk-standin" --state-dir "$dir/state" --port "$port" --data-port "$data_port" \
    > "$dir/standin.out" 2>&1 &
  STANDIN_PID=$!
  STANDIN_URL=
  for i in $(seq 100); do
    STANDIN_URL=$(sed -n 's/^listening on //p' "$dir/standin.out")
    [ -n "$STANDIN_URL" ] && break
    kill -0 "$STANDIN_PID" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$STANDIN_URL" ]; then
    echo "zelk-standin did not start" >&2
    cat "$dir/standin.out" >&2
    zelk_standin_stop
    return 1
  fi
  STANDIN_PORT=${STANDIN_URL##*:}
  STANDIN_DATA_URL=$(sed -n 's/^data plane on //p' "$dir/standin.out")
}

zelk_standin_stop() {
  [ -n "${STANDIN_PID:-}" ] || return 0
  kill "$STANDIN_PID" 2>/dev/null || true
  wait "$STANDIN_PID" 2>/dev/null || true
  STANDIN_PID=
}

# zelk_upstream_start DIR: starts the echo upstream and sets UPSTREAM_URL and UPSTREAM_PID.
zelk_upstream_start() {
  local dir=$1 i
  "$ZELK_ROOT/build/zelk-standin-upstream" > "$dir/upstream.out" 2>&1 &
  UPSTREAM_PID=$!
  UPSTREAM_URL=
  for i in $(seq 100); do
    UPSTREAM_URL=$(sed -n 's/^listening on //p' "$dir/upstream.out")
    [ -n "$UPSTREAM_URL" ] && break
    sleep 0.05
  done
  [ -n "$UPSTREAM_URL" ] || { echo "zelk-standin-upstream did not start" >&2; return 1; }
}

zelk_upstream_stop() {
  [ -n "${UPSTREAM_PID:-}" ] || return 0
  kill "$UPSTREAM_PID" 2>/dev/null || true
  wait "$UPSTREAM_PID" 2>/dev/null || true
  UPSTREAM_PID=
}
