# Vantrel: `make run` sets up everything and runs the program;
# `make test` sets up everything and passes every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: bootstrap build web test test-unit test-asan test-tsan test-fuzz test-web test-desktop run bench clean

bootstrap:
	@bash scripts/bootstrap

# The pages are built only when a file they are made from changed: every build
# writes a new time into _app/version.json, which would re-embed the table and
# relink everything using it. The folders are listed too, so that adding,
# removing or renaming a source also counts as a change. Every page build
# writes the fallback page index.html anew, so it stands for the whole build.
WEB_INPUTS := $(shell find web/src web/static) \
	web/package.json web/package-lock.json web/svelte.config.js web/vite.config.js

web: web/build/index.html

web/build/index.html: $(WEB_INPUTS) | bootstrap
	@cd web && npm run --silent build

# Configured once, and again when this file (which holds the options) changed;
# after that ninja re-runs CMake itself whenever a CMakeLists.txt changes.
$(BUILD)/.configured: Makefile | bootstrap web
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@touch $@

build: bootstrap web $(BUILD)/.configured
	@cmake --build $(BUILD) -j $(JOBS)

test-unit: build
	@cd $(BUILD) && ctest -L unit --timeout 300 --output-on-failure -j $(JOBS)

test-asan: bootstrap web
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_CORE_ONLY=ON -DVANTREL_SANITIZE=address >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -L unit --timeout 300 --output-on-failure -j $(JOBS)

test-tsan: bootstrap web
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_CORE_ONLY=ON -DVANTREL_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -L threads --timeout 300 --output-on-failure -j $(JOBS)

test-fuzz: bootstrap web
	@bash tests/fuzz/run

test-web: build
	@bash tests/web/run

# Every desktop test on a desktop without a compositing manager, then the
# road (label "road") again on one with a compositor.
test-desktop: build
	@bash tests/desktop-env bash -c 'cd $(BUILD) && ctest -L desktop --timeout 600 --output-on-failure'
	@bash tests/desktop-env --compositor bash -c 'cd $(BUILD) && ctest -L road --timeout 600 --output-on-failure'

test: build test-unit test-asan test-tsan test-fuzz test-web test-desktop
	@echo "make test: every suite passed"

run: build
	@bash scripts/run

bench: build
	@for b in bench/*.sh; do bash "$$b" || exit 1; done

clean:
	rm -rf build build-asan build-tsan build-fuzz
