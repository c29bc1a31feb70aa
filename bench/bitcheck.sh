#!/usr/bin/env bash
# Shows that a change kept every bit: builds bench/bitcheck.cpp (from the
# working tree) against the kernel cores of two versions and compares the
# hashes of thousands of random calls per kernel.
#
#   bench/bitcheck.sh OLD [NEW]     commits; NEW defaults to the working tree
#   CXXFLAGS='-O3' bench/bitcheck.sh OLD    the same, under other flags
#   ANY_NAN=1 bench/bitcheck.sh OLD         every NaN hashed alike
#
# The default flags are those of the MEX and Windows builds (-O2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?usage: bench/bitcheck.sh OLD [NEW]}
new=${2:-}
calls=${CALLS:-10000}
flags="-O2 ${CXXFLAGS:-} -std=c++17 -ffp-contract=off -fno-fast-math -DKERNELS_OWN_HOST"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The cores of a tree: every kernel source but its gateway.
build() {
  local tree=$1 out=$2
  local sources=()
  for kernel in kelvora ombrith varnhal; do
    for f in "$tree/$kernel"/*.cpp; do
      case "$f" in *_mex.cpp) ;; *) sources+=("$f") ;; esac
    done
  done
  cp "$root/bench/bitcheck.cpp" "$tree/bitcheck.cpp"
  # shellcheck disable=SC2086
  g++ $flags -I"$tree" "$tree/bitcheck.cpp" "${sources[@]}" -o "$out"
}

checkout() {
  mkdir -p "$work/$2"
  # maths/ (the exp and pow every kernel calls) where the commit has it.
  # shellcheck disable=SC2046
  git -C "$root" archive "$1" kelvora ombrith varnhal host $(git -C "$root" ls-tree --name-only "$1" maths) |
    tar -x -C "$work/$2"
}

checkout "$old" old
build "$work/old" "$work/bitcheck-old"
if [ -n "$new" ]; then
  checkout "$new" new
else
  mkdir -p "$work/new" && cp -r "$root"/{kelvora,ombrith,varnhal,host,maths} "$work/new/"
fi
build "$work/new" "$work/bitcheck-new"

nan=${ANY_NAN:+--any-nan}
"$work/bitcheck-old" "$calls" $nan > "$work/old.txt"
"$work/bitcheck-new" "$calls" $nan > "$work/new.txt"
echo "old ($old):"; cat "$work/old.txt"
echo "new (${new:-working tree}):"; cat "$work/new.txt"
if cmp -s "$work/old.txt" "$work/new.txt"; then
  echo "bitcheck: identical"
else
  echo "bitcheck: DIFFERENT" >&2
  exit 1
fi
