#!/usr/bin/env bash
# Full screen where a window manager decides: under a virtual X server with a
# small window manager (blackbox), entering and leaving full screen is the
# manager's answer to a request, arriving later, not the offscreen platform's
# immediate change.
#   1. The main window's full-screen tests (two tiled documents, a third
#      opened in full screen, each window's place back on leaving; the size
#      bound of a document window) run on the X platform.
#   2. The real reader with two documents: F11 makes its window cover the
#      screen (a screenshot is kept), F11 again puts it back where it was.
#   run_under_window_manager.sh QT_TESTS_BINARY KELPO_BINARY OUTPUT_FOLDER
set -euo pipefail
tests=$1
reader=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$here/support/require_tools.sh"
require_tools xvfb-run blackbox xdotool xwininfo import

for i in $(seq 1 80); do echo "Line $i of a book read in full screen."; done > "$work/book.txt"
printf 'Notes in plain text.\nAnother line of notes.\n' > "$work/notes.txt"
mkdir -p "$work/home"

cat > "$work/session.sh" <<SESSION
set -u
. "$here/support/window_manager.sh"
status=0
start_wm "$work/wm.log" || exit 1

# 1. The full-screen tests on the X platform.
QT_QPA_PLATFORM=xcb KELPO_ARTIFACT_DIR="$out/window_manager" \
  timeout 120 "$tests" --gtest_filter='FullScreenTest.*' || status=1

# 2. The real reader (under the manager, started again should it have ended).
start_wm "$work/wm.log" || exit 1
"$reader" "$work/notes.txt" "$work/book.txt" 2>"$work/reader.err" &
pid=\$!
win=\$(timeout 20 xdotool search --sync --onlyvisible --name '^Kelpo' | head -n 1)
place() { xwininfo -id "\$win" | awk '/Absolute upper-left X/{x=\$4} /Absolute upper-left Y/{y=\$4}
  /Width:/{w=\$2} /Height:/{h=\$2} END{print x","y","w"x"h}'; }
# Waits (at most 20 s) until the window's place is the one asked for.
wait_place() {
  for i in \$(seq 1 100); do [ "\$(place)" = "\$1" ] && return 0; sleep 0.2; done
  echo "window at \$(place), expected \$1"; cat "$work/wm.log"; return 1
}
sleep 1
before=\$(place)
# The keys go to the window with the input focus: activation through the
# manager, or the focus set directly where the manager does not answer.
xdotool windowactivate --sync "\$win" 2>/dev/null || xdotool windowfocus --sync "\$win"
xdotool key F11
wait_place "0,0,1024x768" || status=1
sleep 2  # the text is laid out again for the larger window
import -window root "$out/reader_full_screen_under_wm.png"
xdotool key F11
wait_place "\$before" || status=1
if ! kill \$pid 2>/dev/null; then echo "the reader ended early:"; cat "$work/reader.err"; status=1; fi
wait \$pid 2>/dev/null
stop_wm
exit \$status
SESSION

# The X platform's session-bus connection lives until the process ends.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan_qt.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" KELPO_DATA_HOME="$work/home/data" \
  env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh"
echo "full screen under a window manager: $out/reader_full_screen_under_wm.png"
