# Entry points for a fresh machine:
#   make demo   builds everything and runs the main job
#   make test   builds and runs every test, normally and under ASan + UBSan, and a short run
#               of every fuzz target
#   make fuzz   runs every fuzz target for FUZZ_SECONDS (default 60) each
#   make bench  builds and runs the benchmarks (docs/performance.md)
JOBS ?= $(shell nproc)
BUILD := build
SANITIZED := build/asan
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all demo test deps build build-sanitized build-fuzz test-normal test-sanitized test-fuzz fuzz bench package clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-sanitized: deps
	cmake -S . -B $(SANITIZED) $(CMAKE_FLAGS) -DSFB_SANITIZE=ON
	cmake --build $(SANITIZED) -j $(JOBS)

# The fuzz targets need clang's libFuzzer and their own tree: gcc-sanitized code does not mix
# with clang's sanitizer runtime.
build-fuzz: deps
	cmake -S . -B $(FUZZ) $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSFB_FUZZ=ON \
	      -DSFB_FUZZ_SMOKE_SECONDS=$(FUZZ_SMOKE_SECONDS)
	cmake --build $(FUZZ) -j $(JOBS)

# The main job: the demo model built into its code-generation description and simulated.
demo: build
	@echo "== sfhost build examples/demo.mdl -o $(BUILD)/demo.rtw"
	@$(BUILD)/bin/sfhost build examples/demo.mdl -o $(BUILD)/demo.rtw
	@echo "== sfhost sim examples/demo.mdl --log $(BUILD)/demo.csv"
	@$(BUILD)/bin/sfhost sim examples/demo.mdl --log $(BUILD)/demo.csv
	@echo "== sfhost build examples/demo.slx -o $(BUILD)/demo-slx.rtw (the same model saved as .slx)"
	@$(BUILD)/bin/sfhost build examples/demo.slx -o $(BUILD)/demo-slx.rtw
	@cmp $(BUILD)/demo.rtw $(BUILD)/demo-slx.rtw && echo "demo.slx: the same description as demo.mdl"
	@echo "== outputs: $(BUILD)/demo.rtw ($$(wc -l < $(BUILD)/demo.rtw) lines)," \
	      "$(BUILD)/demo.csv ($$(wc -l < $(BUILD)/demo.csv) lines)"

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitized: build-sanitized
	ctest --test-dir $(SANITIZED) --output-on-failure -j $(JOBS)

test-fuzz: build-fuzz
	ctest --test-dir $(FUZZ) --output-on-failure -j $(JOBS)

test: test-normal test-sanitized test-fuzz

fuzz: build-fuzz
	./scripts/fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

# The performance tables of docs/performance.md, one benchmark program each. Extra Google
# Benchmark flags go in BENCH_FLAGS, e.g. make bench BENCH_FLAGS=--benchmark_repetitions=9
BENCH_FLAGS ?=
bench: build
	$(BUILD)/bin/sim_step_bench $(BENCH_FLAGS)
	$(BUILD)/bin/output_width_bench $(BENCH_FLAGS)
	$(BUILD)/bin/model_build_bench $(BENCH_FLAGS)
	$(BUILD)/bin/module_load_bench $(BENCH_FLAGS)
	$(BUILD)/bin/model_read_bench $(BENCH_FLAGS)
	$(BUILD)/bin/builtin_sim_bench $(BENCH_FLAGS)
	$(BUILD)/bin/model_structure_bench $(BENCH_FLAGS)
	$(BUILD)/bin/csv_log_bench $(BENCH_FLAGS)

# build/sfblocks-<version>-Linux.tar.gz and build/sfblocks_<version>_<arch>.deb
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
