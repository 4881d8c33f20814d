# Entry points: `make test` sets everything up, builds and runs every test; `make demo`
# runs the example. Both install what is missing and are fast when all is in place.
SHELL := bash
.SHELLFLAGS := -eu -o pipefail -c
.DEFAULT_GOAL := test

# PYTHON_VERSION=3.15 builds and tests against CPython 3.15 in folders of its own
# (.venv-3.15, build/release-3.15); 3.14 keeps the plain names.
PYTHON_VERSION ?= 3.14
ifeq ($(PYTHON_VERSION),3.14)
PY_SUFFIX :=
else
PY_SUFFIX := -$(PYTHON_VERSION)
endif
export PYTHON_VERSION

BUILD_DIR ?= build/release$(PY_SUFFIX)
BUILD_TYPE ?= RelWithDebInfo
PY := .venv$(PY_SUFFIX)/bin/python
JOBS ?= $(shell nproc)

.PHONY: setup setup-debug-python build test test-core test-python test-diff typecheck test-leaks test-soak test-node demo \
        conformance bench devnode clean fuzz fuzz-build fuzz-smoke test-asan docs wheel

setup:
	@tools/setup/provision.sh

# Configures a build folder from a preset of CMakePresets.json (release, debug, asan,
# fuzz, debug-python, bench): $(call configure,PRESET,FOLDER,CMAKE_OPTIONS). The folder
# and the options given here take precedence over the preset's.
define configure
	@mkdir -p $(2)
	@cmake --preset $(1) -B $(2) $(3) > $(2).configure.log 2>&1 || { cat $(2).configure.log; exit 1; }
endef

$(BUILD_DIR)/build.ninja: | setup
	$(call configure,release,$(BUILD_DIR),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPython_EXECUTABLE=$(CURDIR)/$(PY))

# Builds the core, its tests and the module, and makes the module importable from the
# virtualenv (a .pth entry pointing at the build folder).
build: setup $(BUILD_DIR)/build.ninja
	@out=$$(ninja -C $(BUILD_DIR) -j $(JOBS) --quiet 2>&1) || { echo "$$out"; exit 1; }; \
	  [ "$$out" = "ninja: no work to do." ] || [ -z "$$out" ] || echo "$$out"
	@site=$$($(PY) -c 'import sysconfig; print(sysconfig.get_path("purelib"))'); \
	  echo "$(CURDIR)/$(BUILD_DIR)/python" > "$$site/tovi-build.pth.tmp" && mv "$$site/tovi-build.pth.tmp" "$$site/tovi-build.pth"

test-core: build
	@ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure | tail -n 3

# HYPOTHESIS_PROFILE=long gives the property tests 1000 examples each instead of 40
# (tests/conftest.py): `make test-python HYPOTHESIS_PROFILE=long`.
test-python: build
	@$(PY) -m pytest tests/python tests/devnode tests/interop tests/diff -q -p no:cacheprovider

# Differential run: random ABIs and values encoded by tovi and by the interop tests'
# independent implementation (tests/diff). `make test` runs a short fixed round;
# DIFF_CASES sets the number of cases of this one (random each time).
DIFF_CASES ?= 10000
# Its time limit per test grows with the number of cases (about 150 cases a second).
test-diff: build
	@DIFF_CASES=$(DIFF_CASES) $(PY) -m pytest tests/diff -q -p no:cacheprovider --timeout=$$((300 + $(DIFF_CASES) / 20))

# The stubs against the built module (stubtest) and mypy --strict over tests/typing.
typecheck: build
	@$(PY) tests/typing/check.py

# The whole suite, on whichever CPython PYTHON_VERSION names.
test: test-core test-python typecheck fuzz-smoke

# Not part of `make test`: the suite against the chain's real node (tests/node), found
# through NODEOS (its folder or its nodeos) or at ../shared/node. A producer and an API
# node on free ports, a fresh chain bootstrapped through tovi (tools/localchain), stopped
# at the end, on failure and on Ctrl-C. Without a node: one line, and success.
test-node: build
	@if node=$$($(PY) tools/localchain --find 2>&1); then \
	  $(PY) -m pytest tests/node -q -p no:cacheprovider; \
	else echo "test-node: skipped, no real node ($$node)"; fi

# Not part of `make test`: 10,000 transfers from 8 threads through two endpoints of the
# local node, one of them failing every 50th request (several minutes).
test-soak: build
	@$(PY) -m pytest tests/soak -q -p no:cacheprovider -s

# Reference-leak checks: the module built against a debug CPython (python3.14d, whose
# sys.gettotalrefcount counts references) in its own folder, every public operation
# repeated with the totals checked (the local node runs under the release venv); then
# the Python tests under that interpreter, whose own checks are on. The venv's packages
# are pure Python and serve both interpreters.
DEBUG_PY_DIR := build/debug-python$(PY_SUFFIX)
DEBUG_PY_PATH := $(CURDIR)/$(DEBUG_PY_DIR)/python:$$($(PY) -c 'import sysconfig; print(sysconfig.get_path("purelib"))')

setup-debug-python:
	@tools/setup/provision.sh --debug-python

$(DEBUG_PY_DIR)/build.ninja: | setup-debug-python
	$(call configure,debug-python,$(DEBUG_PY_DIR),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPython_EXECUTABLE=$$(cat .toolchain/python-debug$(PY_SUFFIX)))

test-leaks: setup-debug-python $(DEBUG_PY_DIR)/build.ninja
	@ninja -C $(DEBUG_PY_DIR) -j $(JOBS) --quiet tovi_py
	@PYTHONPATH=$(CURDIR)/$(DEBUG_PY_DIR)/python TOVI_NODE_PYTHON=$(CURDIR)/$(PY) \
	  $$(cat .toolchain/python-debug$(PY_SUFFIX)) tests/leaks/test_refleaks.py
	@PYTHONPATH=$(DEBUG_PY_PATH) $$(cat .toolchain/python-debug$(PY_SUFFIX)) -m pytest tests/python -q -p no:cacheprovider \
	  --timeout=1800

demo: build
	@$(PY) examples/demo.py

conformance: build
	@$(BUILD_DIR)/tests/conformance/tovi_conformance $(or $(VECTORS),tests/data/vectors)

# Every workload through tovi (core and Python module, Release build) and through its
# peers, one run on one machine: a table, and JSON under bench/results/. BENCH_ARGS
# passes options to bench/run.py (--quick, --push-count N, --no-push, --no-py-peer, --no-dask).
bench: setup
	$(call configure,bench,build/bench,-DPython_EXECUTABLE=$(CURDIR)/$(PY))
	@ninja -C build/bench -j $(JOBS) --quiet tovi_core_bench tovi_py
	@$(PY) bench/run.py --build build/bench $(BENCH_ARGS)

clean:
	rm -rf build

# ---- packaging: reference docs and the wheel (see README, Packaging)

# Sphinx builds build/docs/html from the built module's docstrings and docs/ (warnings
# are errors); tests/docs then opens the pages in headless Chromium and keeps
# screenshots in build/docs/screenshots.
docs: build
	@tools/setup/provision.sh --docs
	@rm -rf build/docs/html build/docs/doctrees
	@$(PY) -m sphinx -W --keep-going -q -b html -d build/docs/doctrees docs build/docs/html
	@$(PY) -m pytest tests/docs -q -p no:cacheprovider
	@echo "docs: build/docs/html/index.html"

# The wheel, repaired to a manylinux tag, installed into a fresh virtualenv outside the
# checkout and tested there (tools/wheel.py).
wheel: setup
	@tools/setup/provision.sh --wheel
	@JOBS=$(JOBS) BASE_PYTHON=$$(cat .toolchain/python$(PY_SUFFIX)) $(PY) tools/wheel.py

# ---- fuzzing (libFuzzer, clang) and the sanitizer build (see README, Reliability)

FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-19
ASAN_DIR ?= build/asan

# A fuzz folder once configured from fuzz/ alone is configured again from the top (its
# corpus stays).
ifneq ($(shell grep -s 'CMAKE_HOME_DIRECTORY:INTERNAL=.*/fuzz$$' $(FUZZ_DIR)/CMakeCache.txt),)
$(shell rm -rf $(FUZZ_DIR)/CMakeCache.txt $(FUZZ_DIR)/CMakeFiles $(FUZZ_DIR)/build.ninja)
endif

$(FUZZ_DIR)/build.ninja: | setup
	$(call configure,fuzz,$(FUZZ_DIR),-DCMAKE_CXX_COMPILER=$(FUZZ_CXX))

# Builds the targets and writes their seed corpora from the test data.
fuzz-build: setup $(FUZZ_DIR)/build.ninja
	@out=$$(ninja -C $(FUZZ_DIR) -j $(JOBS) --quiet 2>&1) || { echo "$$out"; exit 1; }; \
	  [ "$$out" = "ninja: no work to do." ] || [ -z "$$out" ] || echo "$$out"
	@rm -rf $(FUZZ_DIR)/seeds && $(FUZZ_DIR)/tovi_fuzz_seeds $(FUZZ_DIR)/seeds

# Every target for FUZZ_SECONDS, all at once; new inputs are kept in $(FUZZ_DIR)/corpus.
# Then the Python layer's two codec paths against each other (fuzz/py_codec.py).
fuzz: fuzz-build build
	@fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)
	@$(PY) fuzz/py_codec.py $(FUZZ_SECONDS)

# Each target replays its regression inputs, then fuzzes for a few seconds.
fuzz-smoke: fuzz-build build
	@FUZZ_SCRATCH=1 FUZZ_QUIET=1 fuzz/run.sh $(FUZZ_DIR) 3
	@$(PY) fuzz/py_codec.py 3

$(ASAN_DIR)/build.ninja: | setup
	$(call configure,asan,$(ASAN_DIR),-DPython_EXECUTABLE=$(CURDIR)/$(PY))

# The C++ and Python suites against a core and module built with ASan and UBSan. The
# interpreter is not built with ASan, so the runtime is preloaded (with libstdc++, whose
# exception throwing ASan must find at start); its leak check stays off for Python,
# whose interpreter keeps memory until exit by design.
test-asan: setup $(ASAN_DIR)/build.ninja
	@out=$$(ninja -C $(ASAN_DIR) -j $(JOBS) --quiet 2>&1) || { echo "$$out"; exit 1; }; \
	  [ "$$out" = "ninja: no work to do." ] || [ -z "$$out" ] || echo "$$out"
	@ctest --test-dir $(ASAN_DIR) -j $(JOBS) --output-on-failure | tail -n 3
	@export LD_PRELOAD="$$(readlink -f $$(g++ -print-file-name=libasan.so)) $$(readlink -f $$(g++ -print-file-name=libstdc++.so.6))" \
	  ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(CURDIR)/$(ASAN_DIR)/python; \
	  $(PY) -c 'import tovi, sys; sys.exit(0 if "/$(ASAN_DIR)/" in tovi.__file__ else "not the sanitized module: " + tovi.__file__)' && \
	  $(PY) -m pytest tests/python -q -p no:cacheprovider --timeout=1800

# The local stand-in node on 127.0.0.1:8888 (Ctrl-C stops it). ARGS go to it as they
# are, after those: make devnode ARGS="--port 0 --contract hello=hello.abi.json".
ARGS ?=
devnode: setup
	@$(PY) tools/devnode --host 127.0.0.1 --port 8888 $(ARGS)
