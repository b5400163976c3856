#!/usr/bin/env bash
# The reader as `cmake --install` puts it on a Linux system:
#   1. installed into a temporary prefix, and once more through DESTDIR, it
#      is exactly the program, its help pages, its desktop entry, its icon
#      at the icon theme's sizes and its file types, nothing else of the build
#      and nothing outside the prefix;
#   2. the desktop entry is valid for desktop-file-validate, runs the program
#      with the files given (%F), names an icon the hicolor tree holds, and
#      lists the type of "*.pdb" from the MIME package, whose every type it
#      lists is known; update-mime-database takes the package, and maps
#      "*.pdb" and "*.kpa" to the package's types;
#   3. the installed program, moved to another folder and with the source
#      and build folders hidden from it, answers --help and --version (the
#      project's version) with status 0, and on F1 shows its help, from the
#      installed pages, under a virtual X server (a screenshot is kept).
#   run_installed.sh BUILD_FOLDER SOURCE_FOLDER OUTPUT_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
out=$3
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*"
  exit 1
}

# A missing tool fails the run under CI and skips the test elsewhere.
missing() {
  if [ "${CI:-}" = true ]; then fail "missing tool: $1"; fi
  echo "skipped: $1 missing"
  exit 0
}

# The desktop entry's checker is installed where it is missing, as the
# set-up commands install it (as root, or through sudo).
install_package() {
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || return 1
    as_root=(sudo -n)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "$1" >/dev/null 2>&1 ||
    { "${as_root[@]}" apt-get update -qq >/dev/null 2>&1 &&
      "${as_root[@]}" apt-get install -y -qq --no-install-recommends "$1" >/dev/null 2>&1; }
}
command -v desktop-file-validate >/dev/null || install_package desktop-file-utils || true
command -v update-mime-database >/dev/null || install_package shared-mime-info || true
for tool in desktop-file-validate update-mime-database python3 identify convert xvfb-run xdotool \
  xwininfo import; do
  command -v "$tool" >/dev/null || missing "$tool"
done

app=org.kelpo.Kelpo
sizes=(16 22 24 32 48 64 128 256)
# What an install holds, relative to its prefix: the help pages are the
# source's.
expected() {
  echo bin/kelpo
  echo "share/applications/$app.desktop"
  echo "share/mime/packages/$app.xml"
  for size in "${sizes[@]}"; do echo "share/icons/hicolor/${size}x${size}/apps/$app.png"; done
  (cd "$source/app/program/help" && find . -type f | sed 's|^\./|share/kelpo/help/|')
}
expected | sort >"$work/expected"

# Installs with the arguments given, and checks that the files in ROOT
# (relative to PREFIX there) are exactly the expected ones, and that the
# install named no file elsewhere.
#   install_into ROOT PREFIX [env...]
install_into() {
  local root=$1 prefix=$2
  shift 2
  env "$@" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install into $root$prefix"; }
  (cd "$root$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/installed"
  diff -u "$work/expected" "$work/installed" || fail "the install into $root$prefix holds other files"
  # Every file the install names lies in the prefix.
  sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log" | while read -r file; do
    case $file in
      "$root$prefix"/*) ;;
      *) fail "the install wrote $file" ;;
    esac
  done
  # Nothing outside the prefix under DESTDIR.
  if [ -n "$root" ]; then
    extra=$(cd "$root" && find . -type f | grep -v "^\.$prefix/" || true)
    [ -z "$extra" ] || fail "files outside the prefix: $extra"
  fi
  diff -r "$source/app/program/help" "$root$prefix/share/kelpo/help" >/dev/null ||
    fail "the installed help differs from the source's"
  [ -x "$root$prefix/bin/kelpo" ] || fail "the program is not executable"
  echo "installed into $root$prefix: $(wc -l <"$work/installed") files"
}

mkdir -p "$work/prefix" "$work/dest"
install_into "" "$work/prefix"
install_into "$work/dest" /usr/local DESTDIR="$work/dest"
prefix=$work/prefix

# 2. The desktop entry.
entry=$prefix/share/applications/$app.desktop
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate has remarks: $report"
echo "desktop-file-validate accepts $app.desktop"

python3 - "$entry" "$prefix" "$app" "${sizes[@]}" <<'PYTHON' || fail "the desktop entry or the MIME package"
import configparser, os, sys
import xml.etree.ElementTree as ET

entry_path, prefix, app, sizes = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
entry = configparser.RawConfigParser(interpolation=None)
entry.optionxform = str
entry.read(entry_path, encoding="utf-8")
d = entry["Desktop Entry"]
errors = []

exec_words = d["Exec"].split()
if exec_words[0] != "kelpo" or not os.access(os.path.join(prefix, "bin", exec_words[0]), os.X_OK):
    errors.append("Exec does not run the installed program: " + d["Exec"])
if "%F" not in exec_words[1:]:
    errors.append("Exec does not take the files given (%F): " + d["Exec"])

icon = d["Icon"]
for size in sizes:
    png = os.path.join(prefix, "share/icons/hicolor", f"{size}x{size}", "apps", icon + ".png")
    if not os.path.isfile(png):
        errors.append("no icon " + png)

ns = {"m": "http://www.freedesktop.org/standards/shared-mime-info"}
package = ET.parse(os.path.join(prefix, "share/mime/packages", app + ".xml")).getroot()
types = {}
for t in package.findall("m:mime-type", ns):
    for g in t.findall("m:glob", ns):
        types[g.get("pattern")] = t.get("type")
listed = [t for t in d["MimeType"].split(";") if t]
for pattern in ("*.pdb", "*.kpa"):
    if pattern not in types:
        errors.append("the MIME package has no type for " + pattern)
if types.get("*.pdb") not in listed:
    errors.append(f"the entry does not list {types.get('*.pdb')}, the type of *.pdb: {listed}")
# Every listed type is the package's or the system database's own.
known = set(types.values())
system = ET.parse("/usr/share/mime/packages/freedesktop.org.xml").getroot()
for t in system.findall("m:mime-type", ns):
    known.add(t.get("type"))
    known.update(a.get("type") for a in t.findall("m:alias", ns))
for t in listed:
    if t not in known:
        errors.append("the entry lists an unknown type " + t)
for e in errors:
    print(e)
sys.exit(1 if errors else 0)
PYTHON
echo "the entry runs kelpo %F, its icon is in hicolor, it lists the type of *.pdb"

# Each themed picture has the size its folder names, and is not empty.
for size in "${sizes[@]}"; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$app.png
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
  cover=$(convert "$png" -alpha extract -format '%[fx:mean]' info:)
  python3 -c "import sys; sys.exit(0 if float('$cover') > 0.5 else 1)" ||
    fail "$png is mostly transparent ($cover)"
done

# update-mime-database takes the package and maps the globs to its types.
# (With the prefix on the search path, the tool does not remark on it.)
report=$(XDG_DATA_DIRS="$prefix/share" update-mime-database "$prefix/share/mime" 2>&1) || fail "update-mime-database: $report"
[ -z "$report" ] || fail "update-mime-database has remarks: $report"
grep -qx '50:application/vnd.palm:\*\.pdb' "$prefix/share/mime/globs2" ||
  fail "the database maps no *.pdb to application/vnd.palm"
grep -qx '50:application/x-kelpo-annotations:\*\.kpa' "$prefix/share/mime/globs2" ||
  fail "the database maps no *.kpa to the annotation files' type"
echo "update-mime-database takes the package"

# 3. The installed program, elsewhere, with the source and build folders
# out of its reach.
version=$(sed -n 's/^project(Kelpo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no version in the project"
moved=$work/moved/elsewhere
mkdir -p "$moved" "$work/home"
cp -a "$prefix/." "$moved"
rm -rf "$prefix" "$work/dest"
cp "$source/tests/app/lsan_qt.supp" "$work/lsan_qt.supp"
export LSAN_OPTIONS="suppressions=$work/lsan_qt.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Run with "hidden" where the source and build folders are covered.
cat >"$work/checks.sh" <<CHECKS
set -u
fail() { echo "FAIL: \$*"; exit 1; }
if [ "\${1:-}" = hidden ]; then
  for folder in "$source" "$build"; do
    [ ! -e "\$folder/CMakeLists.txt" ] && [ ! -e "\$folder/CMakeCache.txt" ] ||
      fail "\$folder is still in reach"
  done
fi
reader="$moved/bin/kelpo"
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
text=\$("\${nodisplay[@]}" "\$reader" --help 2>"$work/err") || fail "--help: status \$?"
case \$text in "Usage: kelpo "*) ;; *) fail "--help answers: \$text" ;; esac
text=\$("\${nodisplay[@]}" "\$reader" --version 2>"$work/err") || fail "--version: status \$?"
[ "\$text" = "kelpo $version" ] || fail "--version answers '\$text', not 'kelpo $version'"
[ ! -s "$work/err" ] || fail "--version wrote on standard error: \$(cat "$work/err")"
echo "--help and --version answer with status 0 (kelpo $version)"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" KELPO_DATA_HOME="$work/home/data" \
  env -u QT_QPA_PLATFORM -u KELPO_SOURCE_DIR xvfb-run -a -s "-screen 0 1024x768x24" \
  bash "$work/session.sh"
CHECKS

# Under the virtual X server: the main window, F1 on it, the help window.
# The screen is kept in the work folder (the build folder, where the
# pictures are kept, is out of reach) and copied out after.
shot=$work/installed_help.png
cat >"$work/session.sh" <<SESSION
set -u
"$moved/bin/kelpo" 2>"$work/reader.err" &
pid=\$!
main=\$(timeout 60 xdotool search --sync --onlyvisible --name '^Kelpo\$' | head -n 1)
[ -n "\$main" ] || { echo "FAIL: no main window"; cat "$work/reader.err"; kill \$pid; exit 1; }
xdotool windowfocus --sync "\$main"
xdotool key F1
help=\$(timeout 60 xdotool search --sync --onlyvisible --name '^Kelpo Help\$' | head -n 1)
if [ -z "\$help" ]; then
  import -window root "$shot"
  echo "FAIL: no help window on F1"; cat "$work/reader.err"
  kill \$pid; exit 1
fi
geometry=\$(xwininfo -id "\$help" | awk '/Absolute upper-left X/{x=\$4} /Absolute upper-left Y/{y=\$4}
  /Width:/{w=\$2} /Height:/{h=\$2} END{print w"x"h"+"x"+"y}')
# The page is drawn once the window is painted: text makes up a fair share
# of the window (60 s at most on a loaded machine).
status=1
for i in \$(seq 1 300); do
  import -window root "$shot" || break
  dark=\$(convert "$shot" -crop "\$geometry" -colorspace Gray -threshold 50% -negate \
    -format '%[fx:mean]' info:) || break
  if python3 -c "import sys; sys.exit(0 if 0.005 < float('\$dark') < 0.5 else 1)"; then
    status=0; break
  fi
  sleep 0.2
done
echo "help window \$geometry, dark share \${dark:-unknown}"
[ \$status -eq 0 ] || echo "FAIL: the help window shows no page"
kill \$pid 2>/dev/null
wait \$pid 2>/dev/null
exit \$status
SESSION

# A mount namespace of its own, in which empty folders cover the build and
# source folders (as root, else as root of a user namespace of its own).
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount)
mkdir -p "$work/empty"
status=0
# (The screen is kept also when the help did not show.)
if "${namespace[@]}" true 2>/dev/null; then
  "${namespace[@]}" bash -c 'for f in "$@"; do mount --bind "'"$work"'/empty" "$f" || exit 1; done
    exec bash "'"$work"'/checks.sh" hidden' hide "$build" "$source" || status=1
else
  echo "note: no mount namespace here: the program runs from its moved copy, the trees in place"
  bash "$work/checks.sh" || status=1
fi
[ -f "$shot" ] && cp "$shot" "$out/installed_help.png"
[ $status -eq 0 ] || fail "the installed program (screen: $out/installed_help.png)"
echo "the installed program shows its help on F1: $out/installed_help.png"
