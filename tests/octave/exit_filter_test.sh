#!/usr/bin/env bash
# tools/octave_exit_filter.sh takes out Octave 7's stray exit line and
# nothing else, and keeps the exit status:
#   exit_filter_test.sh <octave_exit_filter.sh> <octave-cli>
set -uo pipefail
filter=$1 octave=$2
line='error: ignoring const execution_exception& while preparing to exit'
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# Around the line: others on both streams, in their order, and the status.
out=$("$filter" sh -c "echo first; echo 'error: kept' >&2; echo '$line' >&2; echo ' $line' >&2; exit 3" 2>&1)
status=$?
[ "$status" -eq 3 ] || fail "exit status $status, not 3"
[ "$out" = "first"$'\n'"error: kept"$'\n'" $line" ] || fail "unexpected output: $out"

# Octave with a new home folder, where it prints the line at exit.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
out=$(HOME=$home "$filter" "$octave" --no-gui --norc --quiet --no-window-system --eval "disp ('ran')" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "Octave's exit status $status"
[ "$out" = "ran" ] || fail "Octave printed: $out"
[ $failed -eq 0 ] && echo "the exit line is filtered, every other line and the status kept"
exit $failed
