# Two commands do all set-up on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
CONFIGURE = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

.PHONY: run test build deps deps-run bench package clean fuzz fuzz-deps windows test-windows windows-suite

# Builds only what the demo runs: the window, the batch front end and the simulated recorder.
run: deps-run
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target zentar zentar-batch zentar-simrecorder
	@scripts/run.sh $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)
	@$(MAKE) windows-suite

# The Windows suite joins `make test` where the Windows Qt is already cached:
# building it takes the better part of an hour, which `make test` never starts.
windows-suite:
	@if scripts/build-windows-deps.sh --prefix >/dev/null; then \
	  echo "Windows Qt cached: running the Windows suite under Wine (make test-windows)"; \
	  $(MAKE) test-windows; \
	else \
	  echo "Windows suite not run: the Windows Qt and libcurl are not cached yet; make windows builds them once (about an hour), then make test runs the suite too"; \
	fi

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS)

deps:
	@scripts/install-deps.sh

deps-run:
	@scripts/install-deps.sh run

bench: build
	cmake --build $(BUILD_DIR) --target benchmarks -j$(JOBS)
	@scripts/bench.sh $(BUILD_DIR)

# Fuzzing needs clang; nothing else installs it.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps fuzz-deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TARGETS="$(FUZZ_TARGETS)" JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_DIR)

fuzz-deps:
	@scripts/install-fuzz-deps.sh

package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The Windows programs, cross-built with MinGW against a Windows Qt that
# scripts/build-windows-deps.sh builds once into a cache outside the tree (the
# first time takes the better part of an hour); then the zip and the installer.
WINDOWS_DIR ?= build-windows
windows:
	@prefix=$$(scripts/build-windows-deps.sh) && \
	cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DCMAKE_PREFIX_PATH="$$prefix" \
	  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null && \
	cmake --build $(WINDOWS_DIR) -j$(JOBS) --target windows-package

# The Windows tests under Wine, with the Linux build's simulated recorder and
# batch program to meet; the cached Windows Qt is built first if missing.
test-windows: deps windows
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target zentar-batch zentar-simrecorder
	cmake -S . -B $(WINDOWS_DIR) -DZENTAR_WINDOWS_TESTS=ON -DLINUX_BUILD_DIR=$(CURDIR)/$(BUILD_DIR) >/dev/null
	cmake --build $(WINDOWS_DIR) -j$(JOBS)
	@cd $(WINDOWS_DIR) && ctest --output-on-failure; status=$$?; \
	echo "Left out under Wine, with the reason:"; cat left-out.txt; exit $$status

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(WINDOWS_DIR)
