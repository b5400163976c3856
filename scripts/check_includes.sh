#!/usr/bin/env bash
# Refuses an include that could reach past the floors. Each floor of the engine
# and the front end sees only the headers of the floors below it through an
# include root of its own; an include written relative to the including file
# ("../window/x.h", "./x.h") or by an absolute path would get round that. So
# every include of the project's own headers is written from the top folder
# ("engine/…", "app/…", "tests/…") with no "." or ".." in it.
#   check_includes.sh [TOP]   checks TOP/{engine,app,tests,bench,fuzz}
# Prints each offending line as FILE:LINE: TEXT and exits 1 when there is one.
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}

folders=()
for f in engine app tests bench fuzz; do
  [ -d "$top/$f" ] && folders+=("$top/$f")
done
[ ${#folders[@]} -eq 0 ] && exit 0

# A quoted include must start at a top folder of the project; no include,
# quoted or angled, may hold a "." or ".." path segment or start with '/'.
bad=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inc' \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<)' "${folders[@]}" |
      grep -vE '#[[:space:]]*include[[:space:]]*"(engine|app|tests|bench|fuzz)/[^"]*"' |
      grep -E '#[[:space:]]*include[[:space:]]*"' || true)
bad+=$'\n'$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inc' \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<)(/|(\.\.?/)|[^">]*/\.\.?(/|"|>))' "${folders[@]}" || true)
bad=$(printf '%s\n' "$bad" | sed '/^$/d' | sort -u)

if [ -n "$bad" ]; then
  echo "Includes must be written from the project's top folder (\"engine/…\", \"app/…\"), never relative or absolute:" >&2
  printf '%s\n' "$bad" | sed "s#^$top/##" >&2
  exit 1
fi
