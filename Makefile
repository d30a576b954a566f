# The two commands of the README: `make run` and `make test`. Each one installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The Windows cross build (mingw-w64) and its tests under Wine, inside the build folder: its libraries built once
# (scripts/setup-windows-cross), its Wine prefix made once.
WINDOWS_DIR = $(abspath $(BUILD_DIR))/windows
WINE ?= /usr/lib/wine/wine64

.PHONY: setup configure build run test windows-build windows-test ui-build ui-test format format-check bench clean

setup:
	@bash scripts/setup

# The build folder runs CMake again by itself when a CMake file changes; it is configured here only when it is new
# or CMAKE_FLAGS differ from its last configuration through make.
CONFIGURED_FLAGS = $(BUILD_DIR)/.make-cmake-flags

configure: setup
	@if [ ! -f $(BUILD_DIR)/build.ninja ] || [ "$$(cat $(CONFIGURED_FLAGS) 2>/dev/null)" != '$(CMAKE_FLAGS)' ]; then \
		cmake -S native -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null && \
		printf '%s\n' '$(CMAKE_FLAGS)' >$(CONFIGURED_FLAGS); \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The tray program; its dashboard opens from the tray icon.
run: build
	@$(BUILD_DIR)/velmora

# CTest shows a skipped test as "Skipped" alone; the reasons the tests gave are printed after it. The Windows tests
# under Wine run after the Linux ones.
test: build format-check ui-test windows-build
	@status=0; (cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)) || status=$$?; \
		bash scripts/skipped-tests $(BUILD_DIR); \
		$(MAKE) --no-print-directory windows-test || status=$$((status ? status : 1)); exit $$status

# The core libraries, velmora-ipc.exe and their tests as Windows programs; skipped where Wine is missing.
windows-build: setup
	@if [ -x $(WINE) ]; then \
	    JOBS=$(JOBS) bash scripts/setup-windows-cross $(WINDOWS_DIR)/deps && \
	    cmake -S native -B $(WINDOWS_DIR)/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	        -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/native/cmake/mingw-w64-x86_64.cmake \
	        -DVELMORA_WINDOWS_DEPS=$(WINDOWS_DIR)/deps/prefix -DVELMORA_BUILD_SHELL=OFF \
	        -DVELMORA_LINUX_IPC=$(abspath $(BUILD_DIR))/velmora-ipc $(CMAKE_FLAGS) >/dev/null && \
	    cmake --build $(WINDOWS_DIR)/build -j $(JOBS); \
	else echo "windows-build: no Wine at $(WINE), the Windows build is left out" >&2; fi

windows-test:
	@if [ -x $(WINE) ]; then \
	    status=0; (cd $(WINDOWS_DIR)/build && VELMORA_WINE=$(WINE) ctest --output-on-failure -j $(JOBS)) || status=$$?; \
	    bash scripts/skipped-tests $(WINDOWS_DIR)/build; exit $$status; \
	else echo "windows-test: no Wine at $(WINE), the Windows tests are left out" >&2; fi

# The dashboard page: its production build into dist/, then lint and format check, unit tests (Vitest)
# and browser tests of the built page in Chromium (screenshots in build/ui-screenshots/).
ui-build: setup
	@cd ui && npm run --silent build

ui-test: ui-build
	@cd ui && npm run --silent lint && npm run --silent test && npm run --silent e2e

SOURCES = $(shell git ls-files 'native/*.cpp' 'native/*.h' 2>/dev/null || find native -name '*.cpp' -o -name '*.h')

format: setup
	@clang-format -i $(SOURCES)

format-check: setup
	@clang-format --dry-run --Werror $(SOURCES)

bench: setup
	@cmake -S native -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCHMARKS=ON -DVELMORA_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench dist
