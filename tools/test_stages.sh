#!/usr/bin/env bash
# test_stages.sh STAGE...: runs `make test-<stage>` for each stage in turn,
# each whether or not an earlier one failed (each builds and tests in a
# folder of its own), then sums up every stage's tests in one closing line
# (tools/test_summary.py, from the outcomes each stage wrote to
# $TEST_RESULTS). Exits non-zero if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
: "${TEST_RESULTS:?names the folder for the outcomes of the stages}"
outcomes=()
for stage in "$@"; do
  echo
  echo "== Stage $stage (make test-$stage)"
  started=$SECONDS
  make --no-print-directory "test-$stage"
  outcomes+=("$stage=$?")
  echo "== Stage $stage ended after $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s"
done
echo
exec /usr/bin/python3 tools/test_summary.py "$TEST_RESULTS" "${outcomes[@]}"
