#!/usr/bin/env bash
# Generates a kernel's cases and runs them through its .mexa64 file under
# the stand-in host:
#   run_cases.sh <make_cases> <kernel> <count> <seed> <mopex> <mexrun> <module> <folder>
set -euo pipefail
make_cases=$1 kernel=$2 count=$3 seed=$4 mopex=$5 mexrun=$6 module=$7 out=$8
mkdir -p "$out"
"$make_cases" "$kernel" "$count" "$seed" "$mopex" "$out/cases.txt"
"$mexrun" "$module" "$out/cases.txt" "$out/mexa64.txt"
echo "$kernel: $(grep -c '^result ' "$out/mexa64.txt") results from $module"
