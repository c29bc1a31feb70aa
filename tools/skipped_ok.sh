#!/usr/bin/env bash
# skipped_ok.sh COMMAND...: runs the command; its exit status 77 (a path
# this processor cannot run, which the command has reported) counts as
# success, any other status is passed on.
"$@"
status=$?
[ "$status" -eq 77 ] && exit 0
exit "$status"
