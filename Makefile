# The two commands of the README: `make run` and `make test`. Each one installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build run test ui-build ui-test format format-check bench clean

setup:
	@bash scripts/setup

# `make configure` runs CMake again (for instance with other CMAKE_FLAGS).
configure: setup
	@cmake -S native -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

# Configured once; afterwards the build runs CMake again by itself when a CMakeLists.txt changes.
$(BUILD_DIR)/build.ninja: | setup
	@cmake -S native -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: setup $(BUILD_DIR)/build.ninja
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The tray program; its dashboard opens from the tray icon.
run: build
	@$(BUILD_DIR)/velmora

test: build format-check ui-test
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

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
