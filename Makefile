# The two set-up commands: `make demo` (the main job) and `make test` (all
# tests). Each installs the Debian packages it needs, then builds.
# `make bench` runs the benchmarks (bench/README.md); `make maths-campaign`
# checks our own exp and pow against MPFR at length (tools/maths.mk).
BUILD ?= build
JOBS ?= $(shell nproc)
OCTAVE = octave-cli --no-gui --norc --quiet --no-window-system

DEMO_DEPS = build octave python
TEST_DEPS = build octave oracle win64 python bench reliability maths

.PHONY: demo test bench build deps-demo deps-test win64

deps-demo:
	bash tools/deps.sh $(DEMO_DEPS)

deps-test:
	bash tools/deps.sh $(TEST_DEPS)

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: deps-demo
	$(MAKE) build
	$(OCTAVE) --eval "addpath('$(BUILD)/mex'); addpath('demo'); catchment_demo"
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 demo/calibrate_synthetic.py --out $(BUILD)/demo

test: deps-test
	$(MAKE) build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-report test-exact test-sanitized test-fuzz

# The Windows x64 MEX files and their help files, in $(BUILD)/win64.
win64: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) --target win64 -j $(JOBS)

# BENCH_DATA: the folder of the basin files, when not <repo>/data/mopex;
# BENCH_ARGS go to bench_kernels.
BENCH_DATA ?=
bench: deps-test
	$(MAKE) build
	$(BUILD)/bench/bench_kernels --benchmark_repetitions=5 $(if $(BENCH_DATA),--data=$(BENCH_DATA)) $(BENCH_ARGS)
	$(BUILD)/bench/bench_maths --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	    $(if $(BENCH_DATA),--data=$(BENCH_DATA))
	$(OCTAVE) --eval "addpath('$(BUILD)/mex'); addpath('bench'); bench_host('$(BENCH_DATA)')"

include tools/reliability.mk
include tools/maths.mk
