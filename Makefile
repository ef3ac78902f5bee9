# The front door. `make run ARGS="..."` and `make test` set up everything they need.
PRESET ?= release
JOBS ?= $(shell nproc)
BUILD_DIR = build/$(PRESET)
ARGS ?= generate --hostname n1 --ip 10.8.0.7

.PHONY: all deps configure build run test test-preset test-asan fuzz clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

# Builds the tool alone: the tests and benchmarks are built by `make build` and `make test`.
run: configure
	cmake --build --preset $(PRESET) --target tunrig -j $(JOBS)
	./$(BUILD_DIR)/src/tunrig $(ARGS)

# Everything CI runs: the whole suite on the release build and again under the address and
# undefined-behaviour sanitizers (the cli tests then run the sanitized binary), then every fuzz
# target for a bounded time (FUZZ_SECONDS in all, default 60).
test: deps
	$(MAKE) --no-print-directory test-preset PRESET=release
	$(MAKE) --no-print-directory test-preset PRESET=asan
	JOBS=$(JOBS) ./scripts/fuzz.sh

# The suite on one build only: make test-preset PRESET=debug
test-preset: build
	ctest --preset $(PRESET) -j $(JOBS)

test-asan:
	$(MAKE) test-preset PRESET=asan

fuzz: deps
	JOBS=$(JOBS) ./scripts/fuzz.sh

clean:
	rm -rf build
