# Sourced by the sessions that run under a virtual X server with a small
# window manager (blackbox).
#   start_wm LOG: starts the manager unless it runs (its process id in $wm);
#   it is up once it names itself on the root window (30 s at most: a loaded
#   machine starts it slowly). A manager that ended without coming up (the
#   server not yet taking it) is started again within that time.
#   stop_wm: ends it.
wm=
start_wm() {
  local log=$1
  [ -n "$wm" ] && kill -0 "$wm" 2>/dev/null && return 0
  blackbox >>"$log" 2>&1 &
  wm=$!
  for i in $(seq 1 150); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    if ! kill -0 "$wm" 2>/dev/null; then
      blackbox >>"$log" 2>&1 &
      wm=$!
    fi
    sleep 0.2
  done
  echo "the window manager did not come up (display ${DISPLAY:-none}):"
  cat "$log"
  return 1
}
stop_wm() {
  [ -n "$wm" ] && { kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; }
  return 0
}
