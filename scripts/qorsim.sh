# The one way the scripts start a simulator and learn its port; sourced by
# scripts/with-qorsim, run-bench, run-demo-7qz and test-win32.
#
#   qorsim_start LOG COMMAND [ARG ...]
# runs COMMAND ARG... --listen 127.0.0.1 --port 0 in the background (COMMAND
# is qorsim, or a runner and qorsim.exe), its output in LOG, and waits until
# the simulator names the port the system gave it: sets qorsim_pid and
# qorsim_port. When the simulator exits first, or names no port within
# QORSIM_WAIT_SECONDS (default 60: Wine starts slowly on a busy machine), it
# prints the simulator's output on stderr, stops it and returns 1.
#
#   qorsim_stop
# ends the simulator and waits for it; nothing when none runs. Callers put
# it in their EXIT trap.

qorsim_pid=
qorsim_port=

qorsim_start() {
  local log=$1
  shift
  "$@" --listen 127.0.0.1 --port 0 >"$log" 2>&1 </dev/null &
  qorsim_pid=$!
  qorsim_port=
  local tries=$((${QORSIM_WAIT_SECONDS:-60} * 10))
  while [ "$tries" -gt 0 ]; do
    qorsim_port=$(sed -n 's/.*listening on [0-9.]*:\([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)
    [ -n "$qorsim_port" ] && return 0
    kill -0 "$qorsim_pid" 2>/dev/null || break
    sleep 0.1
    tries=$((tries - 1))
  done
  echo "$(basename "$0"): the simulator ($*) did not start:" >&2
  cat "$log" >&2
  qorsim_stop
  return 1
}

qorsim_stop() {
  if [ -n "$qorsim_pid" ]; then
    kill "$qorsim_pid" 2>/dev/null || true
    wait "$qorsim_pid" 2>/dev/null || true
  fi
  qorsim_pid=
}
