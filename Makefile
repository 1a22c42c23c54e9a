# cv-bgp: `make run` and `make test` work on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)
BUILD_TYPE ?= Sanitize
BUILD_DIR ?= build/$(shell echo $(BUILD_TYPE) | tr A-Z a-z)
RUN_DIR ?= build/release
BENCH_DIR ?= build/bench
CMAKE ?= cmake
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16

.PHONY: all deps e2e-deps build test run bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

# playwright-core for the browser tests, from tests/e2e/package-lock.json.
e2e-deps: deps
	@bash scripts/e2e-deps.sh

$(BUILD_DIR)/build.ninja:
	$(CMAKE) -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD_DIR)/build.ninja
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

# Every test, under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build e2e-deps
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The central daemon on unprivileged ports with the demo configuration and a local var/.
run: deps
	$(CMAKE) -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVBGP_BUILD_TESTS=OFF
	$(CMAKE) --build $(RUN_DIR) -j $(JOBS) --target cv-bgp cvbgp-oauth-standin
	bash scripts/run-demo.sh $(RUN_DIR)/src/cmd/cv-bgp/cv-bgp $(RUN_DIR)/cvbgp-oauth-standin

bench: deps
	$(CMAKE) -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCVBGP_BUILD_TESTS=OFF -DCVBGP_BUILD_BENCH=ON
	$(CMAKE) --build $(BENCH_DIR) -j $(JOBS)
	bash scripts/run-bench.sh $(BENCH_DIR)

fuzz: deps
	$(CMAKE) -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCVBGP_BUILD_TESTS=OFF -DCVBGP_BUILD_FUZZ=ON
	$(CMAKE) --build build/fuzz -j $(JOBS) --target fuzz

clean:
	rm -rf build
