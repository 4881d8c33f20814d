# Entry points: `make test` sets everything up, builds and runs every test; `make demo`
# runs the example. Both install what is missing and are fast when all is in place.
SHELL := bash
.SHELLFLAGS := -eu -o pipefail -c
.DEFAULT_GOAL := test

BUILD_DIR ?= build/release
BUILD_TYPE ?= RelWithDebInfo
PY := .venv/bin/python
JOBS ?= $(shell nproc)

.PHONY: setup setup-debug-python build test test-core test-python test-leaks demo conformance bench devnode clean

setup:
	@tools/setup/provision.sh

$(BUILD_DIR)/build.ninja: | setup
	@mkdir -p $(BUILD_DIR)
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DPython_EXECUTABLE=$(CURDIR)/$(PY) > $(BUILD_DIR).configure.log 2>&1 \
	  || { cat $(BUILD_DIR).configure.log; exit 1; }

# Builds the core, its tests and the module, and makes the module importable from the
# virtualenv (a .pth entry pointing at the build folder).
build: setup $(BUILD_DIR)/build.ninja
	@out=$$(ninja -C $(BUILD_DIR) -j $(JOBS) --quiet 2>&1) || { echo "$$out"; exit 1; }; \
	  [ "$$out" = "ninja: no work to do." ] || [ -z "$$out" ] || echo "$$out"
	@site=$$($(PY) -c 'import sysconfig; print(sysconfig.get_path("purelib"))'); \
	  echo "$(CURDIR)/$(BUILD_DIR)/python" > "$$site/tovi-build.pth.tmp" && mv "$$site/tovi-build.pth.tmp" "$$site/tovi-build.pth"

test-core: build
	@ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure | tail -n 3

test-python: build
	@$(PY) -m pytest tests/python tests/devnode -q -p no:cacheprovider

test: test-core test-python

# Reference-leak checks: the module built against a debug CPython (python3.14d, whose
# sys.gettotalrefcount counts references) in its own folder, every public operation
# repeated with the totals checked (the local node runs under the release venv); then
# the Python tests under that interpreter, whose own checks are on. The venv's packages
# are pure Python and serve both interpreters.
DEBUG_PY_DIR := build/debug-python
DEBUG_PY_PATH := $(CURDIR)/$(DEBUG_PY_DIR)/python:$$($(PY) -c 'import sysconfig; print(sysconfig.get_path("purelib"))')

setup-debug-python:
	@tools/setup/provision.sh --debug-python

$(DEBUG_PY_DIR)/build.ninja: | setup-debug-python
	@mkdir -p $(DEBUG_PY_DIR)
	@cmake -S . -B $(DEBUG_PY_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTOVI_BUILD_TESTS=OFF \
	  -DPython_EXECUTABLE=$$(cat .toolchain/python-debug) > $(DEBUG_PY_DIR).configure.log 2>&1 \
	  || { cat $(DEBUG_PY_DIR).configure.log; exit 1; }

test-leaks: setup-debug-python $(DEBUG_PY_DIR)/build.ninja
	@ninja -C $(DEBUG_PY_DIR) -j $(JOBS) --quiet tovi_py
	@PYTHONPATH=$(CURDIR)/$(DEBUG_PY_DIR)/python TOVI_NODE_PYTHON=$(CURDIR)/$(PY) \
	  $$(cat .toolchain/python-debug) tests/leaks/test_refleaks.py
	@PYTHONPATH=$(DEBUG_PY_PATH) $$(cat .toolchain/python-debug) -m pytest tests/python -q -p no:cacheprovider

demo: build
	@$(PY) examples/demo.py

conformance: build
	@$(BUILD_DIR)/tests/conformance/tovi_conformance $(or $(VECTORS),tests/data/vectors)

bench: setup
	@mkdir -p build/bench
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BUILD_BENCH=ON \
	  -DPython_EXECUTABLE=$(CURDIR)/$(PY) > build/bench.configure.log 2>&1 || { cat build/bench.configure.log; exit 1; }
	@ninja -C build/bench -j $(JOBS) --quiet
	@build/bench/bench/tovi_core_bench

clean:
	rm -rf build

# The local stand-in node on 127.0.0.1:8888 (Ctrl-C stops it).
devnode: setup
	@$(PY) tools/devnode --host 127.0.0.1 --port 8888
