# The reliability half of `make test`: the unit tests (label core) built
# with AddressSanitizer and UndefinedBehaviorSanitizer (the runner's also
# with ThreadSanitizer), and each gateway
# fuzzed for a bounded time, each in a build folder of its own. (The
# memcheck, soak and continuation tests of the MEX files run with the other
# Octave tests in $(BUILD).)
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

# Floating-point division by zero and NaN are intended: no float-divide-by-zero check.
SANITIZE = -fsanitize=address,undefined,float-cast-overflow -fno-sanitize=float-divide-by-zero \
           -fno-sanitize-recover=all -fno-omit-frame-pointer -g
# Neither build makes the MEX files, the Windows files, the Python package
# or the benchmarks.
ONLY_CORES = -DKERNELS_OCTAVE=OFF -DKERNELS_WIN64=OFF -DKERNELS_PYTHON=OFF \
             -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
# The runner's threads and its pool (tests/models) once more under
# ThreadSanitizer, which cannot share a build with AddressSanitizer.
TSANITIZE = -fsanitize=thread -fno-omit-frame-pointer -g
TSAN_TESTS = ^(Plan|Blocks|Threads|Pool|WholeModels)\.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: test-report test-sanitized test-threads test-fuzz

# The figures of the memcheck, soak and continuation tests from the last
# ctest run in $(BUILD) (ctest shows a passing test's output only in its log).
test-report:
	@grep -h -E '^(memcheck|soak|continuation):' $(BUILD)/Testing/Temporary/LastTest.log || true

test-sanitized:
	@mkdir -p "$(TEST_RESULTS)" && rm -f "$(TEST_RESULTS)/sanitized.xml" "$(TEST_RESULTS)"/sanitized.*.xml
	@echo "Configuring $(ASAN_BUILD) (sanitizers; log in $(ASAN_BUILD)/configure.log)"
	@$(QUIETLY) "$(ASAN_BUILD)/configure.log" \
	  cmake -S . -B "$(ASAN_BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ONLY_CORES) \
	      "-DCMAKE_CXX_FLAGS=$(SANITIZE)" "-DCMAKE_C_FLAGS=$(SANITIZE)"
	@$(SANITIZER_ENV) $(BUILD_PROGRESS) "$(ASAN_BUILD)/build.log" "Building $(ASAN_BUILD)" \
	  cmake --build "$(ASAN_BUILD)" -j $(JOBS)
	@echo "Testing $(ASAN_BUILD) (label core)"
	@$(SANITIZER_ENV) $(CTEST) --test-dir "$(ASAN_BUILD)" -L core --output-junit "$(TEST_RESULTS)/sanitized.xml"; \
	  status=$$?; $(MAKE) test-threads || status=1; exit $$status

# Its outcomes go beside the sanitized stage's (tools/test_summary.py
# counts sanitized.*.xml with sanitized.xml).
test-threads:
	@mkdir -p "$(TEST_RESULTS)" && rm -f "$(TEST_RESULTS)/sanitized.threads.xml"
	@echo "Configuring $(TSAN_BUILD) (ThreadSanitizer; log in $(TSAN_BUILD)/configure.log)"
	@$(QUIETLY) "$(TSAN_BUILD)/configure.log" \
	  cmake -S . -B "$(TSAN_BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ONLY_CORES) \
	      "-DCMAKE_CXX_FLAGS=$(TSANITIZE)" "-DCMAKE_C_FLAGS=$(TSANITIZE)"
	@$(BUILD_PROGRESS) "$(TSAN_BUILD)/build.log" "Building $(TSAN_BUILD) (the runner's tests)" \
	  cmake --build "$(TSAN_BUILD)" -j $(JOBS) --target test_models
	@echo "Testing $(TSAN_BUILD) (the runner's threads)"
	@TSAN_OPTIONS=halt_on_error=1 $(CTEST) --test-dir "$(TSAN_BUILD)" -L core -R '$(TSAN_TESTS)' \
	  --output-junit "$(TEST_RESULTS)/sanitized.threads.xml"

test-fuzz:
	@mkdir -p "$(TEST_RESULTS)" && rm -f "$(TEST_RESULTS)/fuzz.txt"
	@echo "Configuring $(FUZZ_BUILD) (libFuzzer; log in $(FUZZ_BUILD)/configure.log)"
	@$(QUIETLY) "$(FUZZ_BUILD)/configure.log" \
	  cmake -S . -B "$(FUZZ_BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	      -DCMAKE_CXX_COMPILER=clang++ -DKERNELS_FUZZ=ON -DKERNELS_TESTS=OFF $(ONLY_CORES) \
	      "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(SANITIZE)" "-DCMAKE_C_FLAGS=$(SANITIZE)"
	@$(BUILD_PROGRESS) "$(FUZZ_BUILD)/build.log" "Building $(FUZZ_BUILD)" cmake --build "$(FUZZ_BUILD)" -j $(JOBS)
	@bash fuzz/run.sh "$(FUZZ_BUILD)" $(FUZZ_SECONDS) "$(TEST_RESULTS)/fuzz.txt"
