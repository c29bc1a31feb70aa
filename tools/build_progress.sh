#!/usr/bin/env bash
# build_progress.sh LOG LABEL COMMAND [ARG...]: runs a build with all its
# output in LOG and shows one line, "LABEL: NN %", kept up to date on a
# terminal from the build's own progress marks ("[ 45%]" of make, "[12/80]"
# of Ninja) and ending in "done" (elsewhere, the final line alone). If the
# build fails, the whole log follows on stderr, with its exit status.
set -uo pipefail
log=$1
label=$2
shift 2
mkdir -p "$(dirname "$log")"
: >"$log"
on_tty=false
[ -t 1 ] && on_tty=true

percent=0
"$@" 2>&1 | while IFS= read -r line; do
  printf '%s\n' "$line" >>"$log"
  if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
    percent=${BASH_REMATCH[1]}
  elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
    percent=$((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))
  else
    continue
  fi
  $on_tty && printf '\r%s: %3d %%' "$label" "$((10#$percent))"
done
status=${PIPESTATUS[0]}
$on_tty && printf '\r\033[K'
if [ "$status" -eq 0 ]; then
  echo "$label: done (log in $log)"
  exit 0
fi
echo "$label: failed" >&2
cat "$log" >&2
echo "failed (status $status): $* (output above, kept in $log)" >&2
exit "$status"
