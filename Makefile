# The two set-up commands: `make demo` (the main job) and `make test` (all
# tests). Each installs the Debian packages it needs, then builds.
# `make bench` runs the benchmarks (bench/README.md); `make maths-campaign`
# checks our own exp and pow against MPFR at length (tools/maths.mk); `make
# stop-resume` stops and resumes the studies at random moments.
BUILD ?= build
JOBS ?= $(shell nproc)
# Octave runs script files, without the stray line Octave 7 may print at
# exit (tools/octave_exit_filter.sh).
OCTAVE = bash tools/octave_exit_filter.sh octave-cli --no-gui --norc --quiet --no-window-system
# What a command prints: one line for what is installed, configured or
# built (the build's progress kept up to date on a terminal; the full output
# only on failure, tools/quietly.sh and tools/build_progress.sh), then the
# results; sub-makes without their "Entering directory" lines.
MAKEFLAGS += --no-print-directory
QUIETLY = bash tools/quietly.sh
BUILD_PROGRESS = bash tools/build_progress.sh

DEMO_DEPS = build octave python
TEST_DEPS = build octave oracle win64 python bench reliability maths

.PHONY: demo test test-main bench best-fits stop-resume build configure deps-demo deps-test win64 octave-pkg wheel

deps-demo:
	@bash tools/deps.sh $(DEMO_DEPS)

deps-test:
	@bash tools/deps.sh $(TEST_DEPS)

configure:
	@echo "Configuring $(BUILD) (CMake, Release; log in $(BUILD)/configure.log)"
	@$(QUIETLY) "$(BUILD)/configure.log" cmake -S . -B "$(BUILD)" -DCMAKE_BUILD_TYPE=Release

build: configure
	@$(BUILD_PROGRESS) "$(BUILD)/build.log" "Building $(BUILD)" cmake --build "$(BUILD)" -j $(JOBS)

demo: deps-demo
	@$(MAKE) build
	@echo
	@$(OCTAVE) --path "$(BUILD)/mex" --path demo demo/catchment_demo.m
	@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 demo/calibrate_synthetic.py --out "$(BUILD)/demo"

# Four stages, each in a build of its own, each run whether or not an
# earlier one failed; one line at the end sums up the tests of all
# (tools/test_stages.sh). Each stage writes its tests' outcomes to
# $(TEST_RESULTS)/<stage>.xml (ctest's JUnit file) or .txt (fuzz/run.sh).
TEST_STAGES ?= main exact sanitized fuzz
TEST_RESULTS ?= $(abspath $(BUILD))/test-results
export TEST_RESULTS
CTEST = ctest --progress --output-on-failure -j $(JOBS)

test: deps-test
	@bash tools/test_stages.sh $(TEST_STAGES)

# The main build's tests, and the figures of its memcheck, soak and
# continuation tests.
test-main:
	@mkdir -p "$(TEST_RESULTS)" && rm -f "$(TEST_RESULTS)/main.xml"
	@$(MAKE) build
	@echo "Testing $(BUILD)"
	@$(CTEST) --test-dir "$(BUILD)" --output-junit "$(TEST_RESULTS)/main.xml"; status=$$?; \
	  $(MAKE) test-report; exit $$status

# The Python package as a wheel in dist/, built by our CMake with only the
# Python package enabled (pyproject.toml, python/backend); `pip install
# dist/catchment-*.whl` installs it with its `catchment` command.
wheel:
	@bash tools/deps.sh build python
	@echo "Building the wheel (log in $(BUILD)/wheel.log)"
	@CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(QUIETLY) "$(BUILD)/wheel.log" /usr/bin/python3 -m build --wheel --no-isolation --outdir dist .
	@echo "Wheel: $$(ls -t dist/catchment-*.whl | head -n 1)"

# The Windows x64 MEX files and their help files, in $(BUILD)/win64.
win64: deps-test
	@$(MAKE) configure
	@cmake --build "$(BUILD)" --target win64 -j $(JOBS)

# The Octave package, $(BUILD)/pkg/<name>-<version>.tar.gz (pkg/DESCRIPTION).
octave-pkg: deps-demo
	@$(MAKE) configure
	@cmake --build "$(BUILD)" --target octave_pkg
	@echo "Octave package: $$(ls "$(BUILD)"/pkg/*.tar.gz)"

# BENCH_DATA: the folder of the basin files, when not <repo>/data/mopex;
# BENCH_ARGS go to bench_kernels; BENCH_BASE: an earlier build's python
# folder, to time calibrations against (python/bench/calibration_speed.py).
BENCH_DATA ?=
bench: deps-test
	@$(MAKE) build
	@"$(BUILD)/bench/bench_kernels" --benchmark_repetitions=5 $(if $(BENCH_DATA),"--data=$(BENCH_DATA)") $(BENCH_ARGS)
	@"$(BUILD)/bench/bench_maths" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	    $(if $(BENCH_DATA),"--data=$(BENCH_DATA)")
	@BENCH_DATA="$(BENCH_DATA)" $(OCTAVE) --path "$(BUILD)/mex" --path bench bench/run_bench_host.m
	@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 python/bench/ensemble_scaling.py --basin "$(or $(BENCH_DATA),data/mopex)/231.csv"
	@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 python/bench/calibration_limit.py --basin "$(or $(BENCH_DATA),data/mopex)/231.csv"
	@rm -f "$(BUILD)/posterior_speed.jsonl" && PYTHONPATH="$(BUILD)/python" /usr/bin/python3 python/bench/posterior_speed.py \
	    --basins 231 --out "$(BUILD)/posterior_speed.jsonl"
	@$(MAKE) build-exact
	@for b in "$(BUILD)" "$(EXACT_BUILD)"; do PYTHONPATH="$$b/python" /usr/bin/python3 python/bench/lane_gain.py \
	    --basin "$(or $(BENCH_DATA),data/mopex)/231.csv" --years 10 --repeat 5 || exit 1; done
	$(if $(BENCH_BASE),@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 python/bench/calibration_speed.py --base "$(BENCH_BASE)" --basin "$(or $(BENCH_DATA),data/mopex)/231.csv")

# The campaign of best fits (hours; python/bench/best_fits.py): the default
# search on every shipped basin in ten seeds and the other methods beside
# it, both models, then the table (docs/best_fits.md).
SEEDS = 1 2 3 4 5 6 7 8 9 10
best-fits: deps-test
	@$(MAKE) build
	@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 python/bench/best_fits.py run --model kelvora --studies default --seeds $(SEEDS)
	@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 python/bench/best_fits.py run --model kelvora --studies cma-long sce de
	@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 python/bench/best_fits.py run --model varnhal --studies default --seeds $(SEEDS)
	@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 python/bench/best_fits.py run --model varnhal --studies cma-long sce de
	@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 python/bench/best_fits.py best

# Studies stopped at random moments by SIGTERM, SIGINT or SIGKILL and
# resumed, against runs never stopped (tests/python/stop_resume.py; make
# test runs a sample of it).
STOP_RESUME_TRIALS ?= 20
stop-resume: deps-test
	@$(MAKE) build
	@PYTHONPATH="$(BUILD)/python" /usr/bin/python3 tests/python/stop_resume.py --trials $(STOP_RESUME_TRIALS) \
	    --work "$(BUILD)/stop_resume"

include tools/reliability.mk
include tools/maths.mk
