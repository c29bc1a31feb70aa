#!/usr/bin/env bash
# Generates a kernel's cases and runs them through its .mexw64 under Wine:
# once as it is, and once recording a sample of its pow/exp arguments with
# the DLL's results (for the ulp test):
#   windows_run.sh <wine.sh> <prefix> <make_cases> <kernel> <count> <seed> <mopex> <mexrun.exe> <module> <folder>
set -euo pipefail
wine_sh=$1 prefix=$2 make_cases=$3 kernel=$4 count=$5 seed=$6 mopex=$7 mexrun=$8 module=$9 out=${10}
mkdir -p "$out"
"$make_cases" "$kernel" "$count" "$seed" "$mopex" "$out/cases.txt"
"$wine_sh" "$prefix" "$mexrun" "$module" "$out/cases.txt" "$out/windows.txt"
"$wine_sh" "$prefix" "$mexrun" "$module" "$out/cases.txt" "$out/sampled.txt" --maths "$out/maths.txt" 200000
cmp -s "$out/windows.txt" "$out/sampled.txt" || { echo "recording pow/exp changed the Windows results" >&2; exit 1; }
echo "$kernel: $(grep -c '^result ' "$out/windows.txt") Windows results, $(wc -l < "$out/maths.txt") distinct pow/exp arguments sampled"
