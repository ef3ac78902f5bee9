# The front door. `make run ARGS="..."` and `make test` set up everything they need.
PRESET ?= release
JOBS ?= $(shell nproc)
BUILD_DIR = build/$(PRESET)
ARGS ?= generate --hostname n1 --ip 10.8.0.7

.PHONY: all deps configure build run test test-asan clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./$(BUILD_DIR)/src/tunrig $(ARGS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

test-asan:
	$(MAKE) test PRESET=asan

clean:
	rm -rf build
