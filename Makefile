# The project's commands. `make run` and `make test` set up a fresh Debian 12 machine by themselves.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps build test bench fuzz run screenshot clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSM_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)
	@echo "stripped launcher: $(CURDIR)/build/launcher-stripped"

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer in a folder of its own.
test: build
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTSM_SANITIZE=ON -DTSM_BENCH=OFF \
	  -DTSM_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@bash scripts/run-benchmarks build

# libFuzzer targets, built with clang; each runs for FUZZ_SECONDS on its seed corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTSM_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@bash scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

run: build
	@bash scripts/run-sample build

# The README's pictures of the window: the demo states "ready" and "settings" under Xvfb.
screenshot: build
	LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
	  build/launcher/launcher --install-dir build/screenshot-install --language en --demo ready \
	  --screenshot docs/window.png
	LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
	  build/launcher/launcher --install-dir /tmp/tesmir-online --language en --demo settings \
	  --screenshot docs/settings.png

clean:
	rm -rf build build-asan build-fuzz
