#!/usr/bin/env bash
# The wait for a book's writers' turn as a desktop delivers input: under a
# virtual X server with a small window manager (blackbox), keys and clicks
# come through the X server's queue to the window the manager gave the
# keyboard, and closing a window is the manager's request.
#   1. The turn-wait tests run on the X platform: their input is made by
#      xdotool (a click on Cancel, Space, Return, Tab, Escape, keys typed
#      before and while the wait shows, the title bar's close button).
#   2. The real reader, the book's turn held by another process
#      (turn_holder): Add Bookmark and two Page Downs typed at once, the
#      "Waiting to Save..." dialog comes up with the keyboard, Space on its
#      Cancel ends the wait with the book unchanged and a message (which one
#      it is, cancelled or busy, the tests of 1. tell); then a second bookmark,
#      the main window closed from its title bar while the wait shows: once
#      the holder lets go the bookmark is stored and the reader ends.
# Screenshots of the key moments are kept in OUTPUT_FOLDER.
#   run_turn_wait_under_window_manager.sh QT_TESTS KELPO TURN_HOLDER OUTPUT_FOLDER
set -euo pipefail
tests=$1
reader=$2
holder=$3
out=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$here/support/require_tools.sh"
require_tools xvfb-run blackbox xdotool xwininfo xprop import convert txt2pdbdoc

for i in $(seq 1 400); do echo "Line $i of a book that another copy is saving."; done > "$work/book.txt"
txt2pdbdoc "Held book" "$work/book.txt" "$work/book.pdb" >/dev/null
mkdir -p "$work/home"

cat > "$work/session.sh" <<SESSION
set -u
. "$here/support/window_manager.sh"
fail() { echo "FAILED: \$* (\$(date +%T.%N))"; status=1; }
step() { echo "\$(date +%T.%N) \$*"; }
# Polls a condition every 0.1 s for at most \$1 seconds.
until_true() {
  local ceiling=\$1; shift
  for i in \$(seq 1 \$((ceiling * 10))); do "\$@" && return 0; sleep 0.1; done
  return 1
}
window_named() {
  local id
  id=\$(xdotool search --onlyvisible --name "\$1" 2>/dev/null | head -n 1)
  [ -n "\$id" ] && echo "\$id"
}
# Keeps a picture of the screen, the pointer marked by a red ring.
picture() {
  eval "\$(xdotool getmouselocation --shell)"
  import -window root "$work/shot.png"
  convert "$work/shot.png" -fill none -stroke red -strokewidth 2 \
    -draw "circle \$X,\$Y \$((X + 9)),\$Y" "$out/\$1.png"
}
is_active() { [ "\$(xdotool getactivewindow 2>/dev/null)" = "\$1" ]; }
status=0
start_wm "$work/wm.log" || exit 1

# 1. The turn-wait tests on the X platform.
QT_QPA_PLATFORM=xcb KELPO_ARTIFACT_DIR="$out/turn_wait_under_wm" \
  timeout 400 "$tests" --gtest_filter='TurnWait*' || fail "the turn-wait tests"

# 2. The real reader, the turn held by another process until it is told.
start_wm "$work/wm.log" || exit 1
# The holder takes the turn anew for each wait (a holder without progress
# is waited for kFileTurnWaitMs from when it took the turn).
mkfifo "$work/let_go"
exec 3<>"$work/let_go"
hold() {
  : >"$work/holder.out"
  "$holder" "$work/book.pdb" <"$work/let_go" >"$work/holder.out" 2>&1 3>&- &
  held_by=\$!
  until_true 30 grep -q held "$work/holder.out" || { fail "the holder"; cat "$work/holder.out"; }
}
let_go() {
  echo >&3
  wait \$held_by
}
cp "$work/book.pdb" "$work/book.before"
"$reader" "$work/book.pdb" 2>"$work/reader.err" 3>&- &
pid=\$!
win=\$(timeout 30 xdotool search --sync --onlyvisible --name '^Kelpo - ' | head -n 1)
[ -n "\$win" ] || { fail "the reader's window"; cat "$work/reader.err"; exit 1; }
xdotool windowactivate --sync "\$win" 2>/dev/null || xdotool windowfocus --sync "\$win"
until_true 20 is_active "\$win" || fail "the reader's window never had the keyboard"

# Asks for Add Bookmark until its dialog comes (the reader may still be
# starting), answers it with Return and types two Page Downs at once.
add_bookmark() {
  local dialog=
  for i in \$(seq 1 30); do
    xdotool key ctrl+b
    until_true 2 window_named '^Add Bookmark\$' >/dev/null && dialog=\$(window_named '^Add Bookmark\$') && break
  done
  [ -n "\$dialog" ] || { fail "the Add Bookmark dialog"; return 1; }
  until_true 20 is_active "\$dialog" || fail "Add Bookmark never had the keyboard"
  xdotool key Return Next Next
  step "Add Bookmark answered"
}
wait_dialog() {
  until_true 30 window_named '^Waiting to Save' >/dev/null || { fail "the wait's dialog"; return 1; }
  dialog=\$(window_named '^Waiting to Save')
  until_true 20 is_active "\$dialog" || fail "the wait's dialog never had the keyboard"
  step "the wait's dialog has the keyboard"
}

# Space on the wait's focused Cancel.
hold
add_bookmark && wait_dialog && {
  picture turn_wait_reader_dialog
  xdotool key space
  until_true 20 sh -c "! xdotool search --onlyvisible --name '^Waiting to Save' >/dev/null 2>&1" ||
    fail "Space on Cancel did not end the wait"
  until_true 20 window_named '^Kelpo\$' >/dev/null || fail "no message after the wait"
  message=\$(window_named '^Kelpo\$')
  until_true 20 is_active "\$message" || fail "the message never had the keyboard"
  picture turn_wait_reader_cancelled
  kill -0 \$held_by 2>/dev/null || fail "the holder let go by itself"
  cmp -s "$work/book.before" "$work/book.pdb" || fail "the book was written although Cancel was pressed"
  xdotool key Return  # the message
  until_true 20 sh -c "! xdotool search --onlyvisible --name '^Kelpo\$' >/dev/null 2>&1" ||
    fail "the message stayed"
}
let_go

# The main window closed from its title bar while a second bookmark waits.
xdotool windowactivate --sync "\$win" 2>/dev/null || xdotool windowfocus --sync "\$win"
until_true 20 is_active "\$win" || fail "the reader's window never had the keyboard again"
hold
add_bookmark && wait_dialog && {
  read -r x y < <("$here/support/wm_close_button.sh" "\$win")
  # (Not --sync: it waits for a move, and the pointer may be there already.)
  xdotool mousemove "\$x" "\$y"
  until_true 20 sh -c "xdotool getmouselocation | grep -q '^x:\$x y:\$y '" || fail "the pointer"
  picture turn_wait_reader_title_close
  step "pointer on the title bar's close"
  xdotool click 1
  # (Whether the close waited for the wait is the tests' to tell: here the
  # holder lets go at once, within the wait limit.)
  let_go
  step "the holder let go"
  until_true 30 sh -c "! kill -0 \$pid 2>/dev/null" || fail "the window closed from its title bar stayed open"
  cmp -s "$work/book.before" "$work/book.pdb" && fail "the bookmark was not stored"
}
exec 3>&-
kill \$pid 2>/dev/null
wait \$pid 2>/dev/null
kill \$held_by 2>/dev/null
wait \$held_by 2>/dev/null
stop_wm
exit \$status
SESSION

# The X platform's session-bus connection lives until the process ends.
export LSAN_OPTIONS="suppressions=$here/lsan_qt.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" KELPO_DATA_HOME="$work/home/data" \
  env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh"
echo "the wait for a turn under a window manager: $out/turn_wait_reader_*.png"
