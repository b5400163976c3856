#!/usr/bin/env bash
# Starts the real reader where no window system can be reached and checks
# what it answers there:
#   --help                the usage on standard output, status 0;
#   an unknown option     the reason and the usage on standard error, status 2;
#   documents to open     one line on standard error naming the display it
#                         tried, status 1, not an abort (without a display
#                         named, and with DISPLAY naming a display that no
#                         server serves);
#   -platform offscreen   reaches the toolkit: the reader starts with no
#                         display named, and stays up;
#   a relative KELPO_DATA_HOME   one line naming it, status 2, and nothing
#                         written, neither beside the working folder nor in
#                         the user's own data folder;
#   a relative XDG_CONFIG_HOME   a line saying it is ignored.
#   run_reader_without_display.sh KELPO_BINARY
set -uo pipefail
reader=$1
work=$(mktemp -d)
reader_pid=
trap '[ -n "$reader_pid" ] && kill -KILL "$reader_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/here"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" KELPO_DATA_HOME="$work/data"
# Relative folder variables would name folders under the working folder.
cd "$work/here" || exit 1
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

fail() {
  echo "FAIL: $*"
  exit 1
}

# Runs the reader to its end, keeping its status, standard output and
# standard error. The ceiling only ends a reader that started after all.
run() {
  timeout -s KILL 60 "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

line_count() {
  if [ -z "$1" ]; then echo 0; else printf '%s\n' "$1" | wc -l; fi
}

# Documents with no window system to reach: one line naming what was tried.
expect_no_window_system() {
  local what=$1 expect=$2
  echo "$what: status $status: $err"
  [ "$status" -eq 1 ] || fail "$what: status $status"
  [ "$(line_count "$err")" -eq 1 ] || fail "$what: not one line"
  case $err in
    *"$expect"*) ;;
    *) fail "$what: the message does not name $expect" ;;
  esac
}

# A display number with no server behind it (far above the numbers that
# virtual servers started with "xvfb-run -a" take, from 99 up).
n=1099
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done

run "${nodisplay[@]}" "$reader"
expect_no_window_system "no display" "no display"
run "${nodisplay[@]}" "$reader" book.pdb
expect_no_window_system "a document, no display" "no display"
run env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$n" "$reader"
expect_no_window_system "display :$n not served" "\":$n\""
run env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=":$n" "$reader"
expect_no_window_system "display :$n not served (xcb)" "\":$n\""

# --help needs no window system.
run "${nodisplay[@]}" "$reader" --help
echo "--help: status $status"
[ "$status" -eq 0 ] || fail "--help: status $status: $err"
case $out in
  "Usage: kelpo "*) ;;
  *) fail "--help: the usage is not on standard output: $out" ;;
esac
[ -z "$err" ] || fail "--help: standard error holds: $err"

# Nor does an option the reader does not know.
run "${nodisplay[@]}" "$reader" --bogus book.pdb
echo "--bogus: status $status: $(printf '%s\n' "$err" | head -n 1)"
[ "$status" -eq 2 ] || fail "--bogus: status $status: $err"
[ -z "$out" ] || fail "--bogus: standard output holds: $out"
case $(printf '%s\n' "$err" | head -n 1) in
  "kelpo: unknown option '--bogus'"*) ;;
  *) fail "--bogus: the first line is not the reason: $err" ;;
esac
case $err in
  *"Usage: kelpo "*) ;;
  *) fail "--bogus: no usage on standard error: $err" ;;
esac

# A relative KELPO_DATA_HOME is refused before anything is written, also
# where the reader would start ("-platform offscreen").
run "${nodisplay[@]}" KELPO_DATA_HOME=data "$reader" -platform offscreen book.pdb
echo "relative KELPO_DATA_HOME: status $status: $err"
[ "$status" -eq 2 ] || fail "relative KELPO_DATA_HOME: status $status"
[ "$(line_count "$err")" -eq 1 ] || fail "relative KELPO_DATA_HOME: not one line"
case $err in
  "kelpo: KELPO_DATA_HOME "*'"data"'*) ;;
  *) fail "relative KELPO_DATA_HOME: the message does not name it with its value" ;;
esac
[ -z "$(ls -A "$work/here")" ] || fail "relative KELPO_DATA_HOME: written in the working folder"
[ ! -e "$HOME/.local" ] || fail "relative KELPO_DATA_HOME: written in the user's data folder"
[ ! -e "$work/config" ] || fail "relative KELPO_DATA_HOME: the preferences were written"

# A relative XDG base directory is ignored, and the reader says so.
run "${nodisplay[@]}" XDG_CONFIG_HOME=config "$reader" book.pdb
echo "relative XDG_CONFIG_HOME: status $status: $err"
[ "$status" -eq 1 ] || fail "relative XDG_CONFIG_HOME: status $status"
case $(printf '%s\n' "$err" | head -n 1) in
  "kelpo: XDG_CONFIG_HOME "*'"config"'*ignored*) ;;
  *) fail "relative XDG_CONFIG_HOME: no line saying it is ignored" ;;
esac

# The toolkit's own option reaches the toolkit: with "-platform offscreen"
# the reader starts although no display is named. It got past the command
# line once its data folder exists (the ceiling only ends a hang), and it is
# still up, showing that the document is missing, until it is ended here.
"${nodisplay[@]}" "$reader" -platform offscreen "$work/missing.pdb" >"$work/out" 2>"$work/err" &
reader_pid=$!
for _ in $(seq 1 600); do
  [ -e "$KELPO_DATA_HOME" ] && break
  kill -0 "$reader_pid" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$reader_pid" 2>/dev/null; then
  wait "$reader_pid"
  fail "-platform offscreen: the reader ended with status $?: $(cat "$work/err")"
fi
[ -e "$KELPO_DATA_HOME" ] || fail "-platform offscreen: the reader did not start"
echo "-platform offscreen: the reader is up"
kill -KILL "$reader_pid"
wait "$reader_pid" 2>/dev/null
reader_pid=
echo "ok"
