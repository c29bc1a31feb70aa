#!/usr/bin/env bash
# Runs a kernel's cases under Wine with its pow/exp calls streamed to the
# native checker, which runs the same cases through the Linux build:
#   agree.sh <wine.sh> <prefix> <mexrun.exe> <module> <agree_kernel> <folder> [--identical]
# --identical: every result must also equal the Linux build's own, bit for bit.
set -euo pipefail
wine_sh=$1 prefix=$2 mexrun=$3 module=$4 agree=$5 out=$6 strict=${7:-}
"$wine_sh" "$prefix" "$mexrun" "$module" "$out/cases.txt" "$out/streamed.txt" --stream |
  "$agree" "$out/cases.txt" "$out/windows.txt" "$out/streamed.txt" "$out/linux.txt" $strict
