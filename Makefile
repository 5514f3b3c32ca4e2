# The two commands of the README: `make run` and `make test`. Each installs what it needs.
# `make package` builds the Debian package from the same Release build as `make run`.
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 30
ARGS ?=

.PHONY: run test bench fuzz deps build package screenshots format clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) --target quorvel-desktop

run: build
	$(RELEASE_DIR)/quorvel-desktop $(ARGS)

# A .deb in build/release; its Depends line comes from dpkg-shlibdeps.
package: build
	@cmake --build $(RELEASE_DIR) --target package

# The README's and the AppStream metadata's pictures, taken from the real program on Xvfb.
screenshots: build
	scripts/screenshots $(RELEASE_DIR)/quorvel-desktop

# The tests check the package too, so it is built (Release, no tests) before they run.
test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON \
		-DQUORVEL_PACKAGE_DIR=$(CURDIR)/$(RELEASE_DIR) >/dev/null
	@cmake --build $(TEST_DIR)
	@$(MAKE) --no-print-directory package
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
		scripts/with-session ctest --test-dir $(TEST_DIR) --output-on-failure --timeout 300

# Benchmarks build in a folder of their own, so `make run` never needs Google Benchmark.
bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR)
	bench/run-all $(BENCH_DIR)

fuzz: deps
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR)
	tests/fuzz/run-all $(FUZZ_DIR) $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
