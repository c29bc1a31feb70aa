#!/usr/bin/env bash
# octave_exit_filter.sh COMMAND [ARG...]: runs Octave (or a command that runs
# it) with one line taken out of its error stream,
#   error: ignoring const execution_exception& while preparing to exit
# which Octave 7 prints now and then at exit, with or without MEX files and
# whatever it ran, after the script's own output (Octave bug #62515,
# https://savannah.gnu.org/bugs/?62515; seen whenever its home folder is
# new). It changes no result and no exit status. Every other line passes
# as it came, and the exit status is the command's.
set -uo pipefail
exec 3>&1
"$@" 2>&1 1>&3 3>&- |
  grep --line-buffered -v -x -F 'error: ignoring const execution_exception& while preparing to exit' >&2 3>&-
exit "${PIPESTATUS[0]}"
