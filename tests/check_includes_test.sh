#!/usr/bin/env bash
# The include check refuses an include that climbs or reaches sideways by a
# relative path, in the front end and in the engine, and passes includes
# written from the top folder.
#   check_includes_test.sh CHECK_SCRIPT
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# make_tree NAME FILE LINE: a small tree whose FILE holds a root include and LINE.
make_tree() {
  local tree=$work/$1
  mkdir -p "$tree/$(dirname "$2")"
  printf '#include <vector>\n#include "engine/runtime/str.h"\n%s\n' "$3" > "$tree/$2"
  echo "$tree"
}

expect() {  # expect WANTED_STATUS NAME FILE LINE
  local tree out status
  tree=$(make_tree "$2" "$3" "$4")
  out=$("$check" "$tree" 2>&1)
  status=$?
  if [ "$status" -ne "$1" ]; then
    echo "FAIL $2: status $status, wanted $1 for '$4' in $3"; echo "$out"; failed=1
  elif [ "$1" -ne 0 ] && ! grep -qF "$3:3:" <<<"$out"; then
    echo "FAIL $2: the offending line is not named"; echo "$out"; failed=1
  else
    echo "ok   $2"
  fi
}

expect 1 dialogs-climbs       app/dialogs/find_dialog.cpp  '#include "../window/command_dialogs.h"'
expect 1 dialogs-sideways     app/dialogs/find_dialog.h    '#include "app/dialogs/../window/main_frame.h"'
expect 1 engine-climbs        engine/runtime/str.cpp       '#include "../view/text_view.h"'
expect 1 engine-angled-climbs engine/codecs/inflate.cpp    '#include <engine/codecs/../formats/razo_doc.h>'
expect 1 engine-bare-name     engine/formats/razo_doc.cpp  '#include "razo_doc_internal.h"'
expect 1 tests-dot            tests/view/text_view_test.cpp '#include "./text_view_fixture.h"'
expect 1 absolute             app/window/kelpo_view.cpp    '#include "/usr/include/stdio.h"'
expect 0 from-the-top         app/dialogs/find_dialog.cpp  '#include "app/core/find_options.h"'
expect 0 system               engine/runtime/str.cpp       '#include <sys/stat.h>'
exit $failed
