#!/usr/bin/env bash
# quietly.sh LOG COMMAND [ARG...]: runs the command with all its output in
# LOG, and shows the whole log, on stderr, only if the command fails (with
# its exit status).
set -uo pipefail
log=$1
shift
mkdir -p "$(dirname "$log")"
if "$@" >"$log" 2>&1; then
  exit 0
else
  status=$?
  cat "$log" >&2
  echo "failed (status $status): $* (output above, kept in $log)" >&2
  exit "$status"
fi
