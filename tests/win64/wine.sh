#!/usr/bin/env bash
# Runs a Windows program under Wine in the tests' own prefix (made on first
# use, in the build folder):  wine.sh <prefix> <program> [args...]
set -euo pipefail
export WINEPREFIX="$1"
mkdir -p "$(dirname "$WINEPREFIX")"
shift
export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@" </dev/null
