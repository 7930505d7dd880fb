#!/usr/bin/env bash
# Starts and stops build/zelk-standin, the local stand-in service, for scripts/demo and
# scripts/bench. Source it; needs ZELK_ROOT and a built tree.

# zelk_standin_start DIR: starts the stand-in on a free port of 127.0.0.1 and sets
# STANDIN_URL (http://127.0.0.1:PORT), STANDIN_PORT and STANDIN_PID.
zelk_standin_start() {
  local dir=$1 i
  "$ZELK_ROOT/build/zelk-standin" > "$dir/standin.out" 2>&1 &
  STANDIN_PID=$!
  STANDIN_URL=
  for i in $(seq 50); do
    STANDIN_URL=$(sed -n 's/^listening on //p' "$dir/standin.out")
    [ -n "$STANDIN_URL" ] && break
    sleep 0.1
  done
  if [ -z "$STANDIN_URL" ]; then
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
