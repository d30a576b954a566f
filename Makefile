# The two commands of the README: `make run` and `make test`. Each one installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build run test ui-build ui-test format format-check bench clean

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

# CTest shows a skipped test as "Skipped" alone; the reasons the tests gave are printed after it.
test: build format-check ui-test
	@status=0; (cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)) || status=$$?; \
		bash scripts/skipped-tests $(BUILD_DIR); exit $$status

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
