# Entry points for a fresh machine:
#   make demo   builds everything and runs the main job
#   make test   builds and runs every test, normally and under ASan + UBSan
#   make bench  builds and runs the benchmarks (docs/performance.md)
JOBS ?= $(shell nproc)
BUILD := build
SANITIZED := build/asan
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all demo test deps build build-sanitized test-normal test-sanitized bench package clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-sanitized: deps
	cmake -S . -B $(SANITIZED) $(CMAKE_FLAGS) -DSFB_SANITIZE=ON
	cmake --build $(SANITIZED) -j $(JOBS)

# The main job: the demo model built into its code-generation description and simulated.
demo: build
	@echo "== sfhost build examples/demo.mdl -o $(BUILD)/demo.rtw"
	@$(BUILD)/bin/sfhost build examples/demo.mdl -o $(BUILD)/demo.rtw
	@echo "== sfhost sim examples/demo.mdl --log $(BUILD)/demo.csv"
	@$(BUILD)/bin/sfhost sim examples/demo.mdl --log $(BUILD)/demo.csv
	@echo "== outputs: $(BUILD)/demo.rtw ($$(wc -l < $(BUILD)/demo.rtw) lines)," \
	      "$(BUILD)/demo.csv ($$(wc -l < $(BUILD)/demo.csv) lines)"

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitized: build-sanitized
	ctest --test-dir $(SANITIZED) --output-on-failure -j $(JOBS)

test: test-normal test-sanitized

# The four performance tables of docs/performance.md, one benchmark program each. Extra Google
# Benchmark flags go in BENCH_FLAGS, e.g. make bench BENCH_FLAGS=--benchmark_repetitions=9
BENCH_FLAGS ?=
bench: build
	$(BUILD)/bin/sim_step_bench $(BENCH_FLAGS)
	$(BUILD)/bin/output_width_bench $(BENCH_FLAGS)
	$(BUILD)/bin/model_build_bench $(BENCH_FLAGS)
	$(BUILD)/bin/module_load_bench $(BENCH_FLAGS)

# build/sfblocks-<version>-Linux.tar.gz and build/sfblocks_<version>_<arch>.deb
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
