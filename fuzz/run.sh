#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, starting from
# the saved inputs, and prints what its calls covered. Fails on any finding:
# a crash, a sanitizer report, a breached call property, a leak or a call
# that runs longer than the timeout; the input is kept in <build>/findings.
# With a results file, writes a line for each target to it: "passed
# fuzz_<kernel>" or "failed fuzz_<kernel>". Targets run side by side, as
# many at once as the processors this process may use (FUZZ_JOBS to set
# it): each still gets its whole time on a processor of its own.
#   fuzz/run.sh <fuzz build folder> [seconds per target] [results file]
set -uo pipefail
build=$1
seconds=${2:-60}
results=${3:-/dev/null}
here=$(cd "$(dirname "$0")" && pwd)
findings="$build/findings"
mkdir -p "$findings"

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { echo "fuzz/run.sh: no fuzz targets in $build/fuzz" >&2; exit 2; }

jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] 2>/dev/null || { echo "fuzz/run.sh: FUZZ_JOBS must be a whole number >= 1, not '$jobs'" >&2; exit 2; }

# One target; what it prints goes to <build>/fuzz_<kernel>.summary, and its
# outcome to <build>/fuzz_<kernel>.outcome, so that the summaries can be
# shown in order once all have run.
run_target() {
  local target=$1 kernel=${1##*/fuzz_}
  local work="$build/work/$kernel" log="$build/fuzz_$kernel.log"
  local summary="$build/fuzz_$kernel.summary" outcome="$build/fuzz_$kernel.outcome"
  local inputs=("$here/corpus/$kernel")
  [ -d "$here/regressions/$kernel" ] && inputs+=("$here/regressions/$kernel")
  mkdir -p "$work"
  {
    echo "== fuzz_$kernel: ${seconds} s"
    # A varnhal call at its trial bounds may take a minute under the
    # sanitizers; five is a hang. Slow inputs get less of the fuzzer's time.
    if "$target" -max_total_time="$seconds" -timeout=300 -rss_limit_mb=2048 -entropic_scale_per_exec_time=1 \
        -print_final_stats=1 -artifact_prefix="$findings/$kernel-" "$work" "${inputs[@]}" >"$log" 2>&1; then
      grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|slowest_unit_time_sec|peak_rss_mb)' "$log"
      echo "the kept inputs (saved and new), replayed:"
      FUZZCALL_TALLY=1 "$target" -runs=0 -timeout=300 -artifact_prefix="$findings/$kernel-replay-" \
        "$work" "${inputs[@]}" 2>&1 | sed -n '/^calls by fault/,$p'
      echo passed >"$outcome"
    else
      echo "fuzz_$kernel FAILED; its log ($log) ends:"
      tail -n 80 "$log"
      ls -l "$findings"
      echo failed >"$outcome"
    fi
  } >"$summary"
}

for target in "${targets[@]}"; do
  kernel=${target##*/fuzz_}
  rm -f "$build/fuzz_$kernel.outcome"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_target "$target" &
done
wait

status=0
: >"$results"
for target in "${targets[@]}"; do
  kernel=${target##*/fuzz_}
  cat "$build/fuzz_$kernel.summary" 2>/dev/null
  outcome=$(cat "$build/fuzz_$kernel.outcome" 2>/dev/null || echo failed)
  echo "$outcome fuzz_$kernel" >>"$results"
  [ "$outcome" = passed ] || status=1
done
exit $status
