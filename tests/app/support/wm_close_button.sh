#!/usr/bin/env bash
# Prints the root coordinates ("X Y") of the middle of the close button that
# the window manager (blackbox) put in the title bar of a client window: the
# rightmost button of the frame's title bar. The frame is the window that the
# manager made a child of the root to hold the client.
#   wm_close_button.sh CLIENT_WINDOW_ID
set -euo pipefail
win=$1
parent_of() { xwininfo -id "$1" -tree | awk '/Parent window id/{print $4}'; }
root=$(xwininfo -root | awk '/Window id:/{print $4}')
frame=$win
while [ "$(parent_of "$frame")" != "$root" ]; do frame=$(parent_of "$frame"); done
# The title bar: the frame's widest child at its top; its buttons are its
# square children; the close button is the rightmost of them.
xwininfo -id "$frame" -tree | awk '
  /^     0x/ { depth = 1 }
  /^        0x/ { depth = 2 }
  { if (match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+  \+-?[0-9]+\+-?[0-9]+$/)) {
      n = split(substr($0, RSTART), g, /[x+ ]+/)
      w = g[1]; h = g[2]; rx = g[5]; ry = g[6]
      if (depth == 1) { top = (g[4] == 0 && w > h) }
      else if (top && w == h && rx > best) { best = rx; bx = rx + w / 2; by = ry + h / 2 }
  } }
  END { if (best == "") exit 1; printf "%d %d\n", bx, by }'
