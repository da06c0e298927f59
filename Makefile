# The two commands of the README, and the targets around them.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run clean

deps:
	@tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/bin/vorbelconv ]; then $(BUILD)/bin/vorbelconv; \
	else echo "The window is not built yet; run $(BUILD)/bin/vorbelconv-cli FILE... instead."; fi

clean:
	rm -rf $(BUILD)
