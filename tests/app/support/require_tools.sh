# Sourced by the scripts that run the reader under a virtual X server.
#   require_tools TOOL...: a tool that is missing fails the run under CI=true
#   (CI must run every test) and skips it elsewhere (exit 0, said why).
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      if [ "${CI:-}" = true ]; then echo "missing tool: $tool"; exit 1; fi
      echo "skipped: $tool missing"; exit 0
    fi
  done
}
