#!/usr/bin/env bash
# Generates a kernel's cases and runs them through its .mexw64 under Wine,
# once as it is and once with its pow/exp calls recorded:
#   windows_run.sh <wine.sh> <prefix> <make_cases> <kernel> <count> <seed> <mopex> <mexrun.exe> <module> <folder>
set -euo pipefail
wine_sh=$1 prefix=$2 make_cases=$3 kernel=$4 count=$5 seed=$6 mopex=$7 mexrun=$8 module=$9 out=${10}
mkdir -p "$out"
"$make_cases" "$kernel" "$count" "$seed" "$mopex" "$out/cases.txt"
"$wine_sh" "$prefix" "$mexrun" "$module" "$out/cases.txt" "$out/windows.txt"
"$wine_sh" "$prefix" "$mexrun" "$module" "$out/cases.txt" "$out/recorded.txt" --maths "$out/maths.txt"
echo "$kernel: $(grep -c '^result ' "$out/windows.txt") Windows results, $(wc -l < "$out/maths.txt") distinct pow/exp arguments recorded"
