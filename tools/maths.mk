# Our own exp and pow (KERNELS_MATH=exact): the kernels' tests in a build
# of their own, and the long campaign against MPFR.
EXACT_BUILD ?= build-exact
# In the exact build: the cores, the MEX files in Octave and against the
# reference models, the Windows binaries under Wine (which must equal the
# Linux build bit for bit) and the Python package's model runs; not the
# long soak and memcheck runs (label reliability), nor the Python tests
# whose outcome no exp or pow can change (installing the package, reading
# data sets, plotting, Dask's plumbing: its results are those of threads,
# which run here). The MPFR tests of the functions themselves run in
# $(BUILD).
EXACT_LABELS ?= core|octave|reference|win64|python
EXACT_EXCLUDE ?= ^python\.test_(package|datasets|data|large_sample|plot|cluster)$$
CAMPAIGN_COUNT ?= 1e9
CAMPAIGN_SEED ?= 20261218
CAMPAIGN_THREADS ?= 4
CAMPAIGN_SEARCH ?= 1e7
# The kernels' part: days of each basin (0: every day) and parameter sets.
CAMPAIGN_DAYS ?= 0
CAMPAIGN_SETS ?= 2

.PHONY: build-exact test-exact maths-campaign

# No benchmarks here: bench_maths in $(BUILD) times both settings side by side.
build-exact:
	@echo "Configuring $(EXACT_BUILD) (our own exp and pow; log in $(EXACT_BUILD)/configure.log)"
	@$(QUIETLY) "$(EXACT_BUILD)/configure.log" cmake -S . -B "$(EXACT_BUILD)" -DCMAKE_BUILD_TYPE=Release \
	    -DKERNELS_MATH=exact -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	@$(BUILD_PROGRESS) "$(EXACT_BUILD)/build.log" "Building $(EXACT_BUILD)" cmake --build "$(EXACT_BUILD)" -j $(JOBS)

test-exact:
	@mkdir -p "$(TEST_RESULTS)" && rm -f "$(TEST_RESULTS)/exact.xml"
	@$(MAKE) build-exact
	@echo "Testing $(EXACT_BUILD)"
	@$(CTEST) --test-dir "$(EXACT_BUILD)" -L '$(EXACT_LABELS)' -LE reliability -E '$(EXACT_EXCLUDE)' --output-junit "$(TEST_RESULTS)/exact.xml"

# exact_exp and exact_pow against MPFR, on every path the processor runs
# (CAMPAIGN_PATHS: all, each argument's MPFR value computed once for the two
# builds of the steps and the two kinds of lanes; or some of portable fma
# pairs fours, one after the other; one it cannot run is reported and
# passed over): CAMPAIGN_COUNT random
# arguments (seeded; each depends on the seed and its index alone, so the
# split over CAMPAIGN_THREADS threads changes nothing), the hard cases with
# a wider search for near-midpoints, every argument the kernels meet over
# the 30 years of the 30 basins with two parameter sets, and the published
# lists of hard cases in MATHS_CASES when that folder is there (read where
# it is, never copied).
CAMPAIGN_PATHS ?= all
MATHS_CASES ?= ../shared/data/ext_math_cases
MPFR_CHECK = bash tools/skipped_ok.sh $(BUILD)/tests/mpfr_check
maths-campaign: deps-test
	$(MAKE) build
	@for path in $(CAMPAIGN_PATHS); do \
	  echo "== path $$path"; \
	  $(MPFR_CHECK) random $(CAMPAIGN_COUNT) --seed $(CAMPAIGN_SEED) --threads $(CAMPAIGN_THREADS) --path $$path || exit 1; \
	  $(MPFR_CHECK) hard --search $(CAMPAIGN_SEARCH) --threads $(CAMPAIGN_THREADS) --path $$path || exit 1; \
	  $(MPFR_CHECK) kernels data/mopex --days $(CAMPAIGN_DAYS) --sets $(CAMPAIGN_SETS) --seed $(CAMPAIGN_SEED) --threads $(CAMPAIGN_THREADS) \
	      --path $$path || exit 1; \
	  if [ -d "$(MATHS_CASES)" ]; then \
	    $(MPFR_CHECK) cases "$(MATHS_CASES)" --threads $(CAMPAIGN_THREADS) --path $$path || exit 1; \
	  else \
	    echo "No published hard cases at $(MATHS_CASES) (MATHS_CASES=<folder> names them)"; \
	  fi; \
	done
