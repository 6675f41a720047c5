# Two entry points for a fresh machine:
#   make demo   builds everything and runs the main job
#   make test   builds and runs every test, normally and under ASan + UBSan
JOBS ?= $(shell nproc)
BUILD := build
SANITIZED := build/asan
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all demo test deps build build-sanitized test-normal test-sanitized package clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-sanitized: deps
	cmake -S . -B $(SANITIZED) $(CMAKE_FLAGS) -DSFB_SANITIZE=ON
	cmake --build $(SANITIZED) -j $(JOBS)

demo: build
	$(BUILD)/bin/sfhost inspect PinSense 1 13.7 2 -0.2 0

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitized: build-sanitized
	ctest --test-dir $(SANITIZED) --output-on-failure -j $(JOBS)

test: test-normal test-sanitized

# build/sfblocks-<version>-Linux.tar.gz and build/sfblocks_<version>_<arch>.deb
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
