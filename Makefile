# The project's commands. `make run` and `make test` set up a fresh Debian 12 machine by themselves.
# Parallel jobs of the builds and test runs (JOBS=N sets them): one per core, but no more than the
# memory holds at 1.5 GB a job (a compile unit needs at most about 1 GB, a link of the sanitizer
# build's largest test program about 1 GB), so that a build cannot run the machine out of memory.
# LANES builds that run at the same time share the memory (.ci/run runs two: LANES=2); they may
# share the cores, which only slows them. The dependency build and the Wine test runner read JOBS too.
LANES ?= 1
# LANES divides the memory: anything but a positive whole number would take the bound away unseen.
LANES_DIGITS_LEFT := $(strip $(LANES))
$(foreach digit,0 1 2 3 4 5 6 7 8 9,$(eval LANES_DIGITS_LEFT := $(subst $(digit),,$(LANES_DIGITS_LEFT))))
ifneq ($(or $(LANES_DIGITS_LEFT),$(filter-out 1,$(words $(LANES))),$(if $(subst 0,,$(strip $(LANES))),,zero)),)
$(error LANES must be a positive whole number, not "$(LANES)")
endif
JOB_MEMORY_KB := 1572864
ifeq ($(origin JOBS),undefined)
JOBS := $(shell awk -v cores="$$(nproc)" -v lanes=$(strip $(LANES)) -v per_job=$(JOB_MEMORY_KB) '/^MemTotal:/ { \
  jobs = int($$2 / (per_job * lanes)); if (jobs > cores) jobs = cores; print (jobs < 1 ? 1 : jobs) }' /proc/meminfo)
endif
export JOBS
CMAKE_FLAGS ?=
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps build programs sample-programs test bench fuzz run screenshot clean windows-deps windows windows-test \
  run-windows windows-release screenshot-windows

all: build

deps:
	@bash scripts/install-deps

BUILD_CONFIGURE = cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSM_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: deps
	$(BUILD_CONFIGURE)
	cmake --build build -j $(JOBS)
	@echo "stripped launcher: $(CURDIR)/build/launcher-stripped"

# Only the programs that the normal build ships (make test runs the tests of the sanitizer build).
programs: deps
	$(BUILD_CONFIGURE)
	cmake --build build -j $(JOBS) --target launcher release-tool

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer in a folder of its own. The
# Wine tests of the Windows launcher (label "wine") belong to make windows-test.
ASAN_CONFIGURE = cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTSM_SANITIZE=ON -DTSM_BENCH=OFF \
  -DTSM_WERROR=$(WERROR) $(CMAKE_FLAGS)
ASAN_CTEST = cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) --timeout 300

test: programs
	$(ASAN_CONFIGURE)
	cmake --build build-asan -j $(JOBS)
	$(ASAN_CTEST) -LE wine

bench: build
	@bash scripts/run-benchmarks build

# libFuzzer targets, built with clang; each runs for FUZZ_SECONDS on its seed corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTSM_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@bash scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

# Only what the sample run starts: the launcher, the release tool and the fake game server.
SAMPLE_PROGRAMS = launcher release-tool fake-game-server

sample-programs: deps
	$(BUILD_CONFIGURE)
	cmake --build build -j $(JOBS) --target $(SAMPLE_PROGRAMS)

run: sample-programs
	@bash scripts/run-sample build

# The README's pictures of the window: the demo states "ready" and "settings" under Xvfb. Only the
# launcher is built.
screenshot: deps
	$(BUILD_CONFIGURE)
	cmake --build build -j $(JOBS) --target launcher
	LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
	  build/launcher/launcher --install-dir build/screenshot-install --language en --demo ready \
	  --screenshot docs/window.png
	LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
	  build/launcher/launcher --install-dir /tmp/tesmir-online --language en --demo settings \
	  --screenshot docs/settings.png

# Windows: cross-built with MinGW-w64 into build-windows/ from dependencies built from Debian's source
# packages (a cache, TSM_WINDOWS_DEPS, by default build-windows/deps); the tests run under Wine.
TSM_WINDOWS_DEPS ?= $(CURDIR)/build-windows/deps
export TSM_WINDOWS_DEPS

windows-deps:
	@bash scripts/install-deps --windows
	@bash scripts/build-windows-deps

# Optimised as the native build, without debug information: it is linked statically into every test
# program, and under Wine nothing reads it.
windows: windows-deps
	cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DTSM_WINDOWS_PREFIX=$(TSM_WINDOWS_DEPS)/prefix \
	  -DTSM_BENCH=OFF -DTSM_LAUNCHER=ON -DTSM_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build build-windows -j $(JOBS)

# The cross-built tests under Wine, then the native Wine tests of build-windows's launcher.exe (in the
# sanitizer build, which make test has mostly built already), each retried once as the cross-built ones
# are (Wine has been seen to hang at a process's exit).
windows-test: windows deps
	@bash scripts/run-windows-tests build-windows
	$(ASAN_CONFIGURE) -DTSM_WINDOWS_BUILD_DIR=$(CURDIR)/build-windows
	cmake --build build-asan -j $(JOBS) --target e2e_wine_console_test e2e_wine_window_test launcher release-tool
	$(ASAN_CTEST) -L wine --repeat until-pass:2

# The sample of make run against launcher.exe under Wine (without a display, the window under Xvfb,
# with the path of its screenshot printed).
run-windows: sample-programs windows
	@bash scripts/run-sample build build-windows

# The README's window picture made by launcher.exe under Wine (a fresh prefix in build-windows/wine-sample):
# the same demo state, which matches the Linux picture.
screenshot-windows: windows
	@bash scripts/windows-screenshot build-windows ready docs/window.png

# A release for Windows players with launcher.exe of build-windows as the release's launcher:
#   make windows-release FROM=<client folder> OUT=<patch root> VERSION=1.0.0 SEQUENCE=1 [CLIENT_EXE=...]
#   [CHANNEL=stable] [SEED_FILE=<file of the release key's seed>] (see scripts/publish-windows-release)
windows-release: programs windows
	@bash scripts/publish-windows-release build/tools/release-tool/release-tool \
	  build-windows/launcher/launcher.exe

# The Windows dependency cache stays: it is rebuilt only when its key changes.
clean:
	rm -rf build build-asan build-fuzz
	find build-windows -mindepth 1 -maxdepth 1 ! -name deps -exec rm -rf {} + 2>/dev/null || true
