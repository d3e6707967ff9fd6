# Front door: `make run`, `make test`, `make bench`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap build build-test run test bench clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DKESTRINE_TEST_HOOKS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-test: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DKESTRINE_TEST_HOOKS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program: the tests, fuzzers and benchmarks are not needed to open the window.
run: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DKESTRINE_TEST_HOOKS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kestrine
	@scripts/run-app $(BUILD)/kestrine

test: build-test
	@scripts/run-tests $(BUILD)

bench: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DKESTRINE_TEST_HOOKS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target all kestrine_benches
	@scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD)
