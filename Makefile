# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build/release
ASAN_DIR ?= build/asan
TSAN_DIR ?= build/tsan
FUZZ_DIR ?= build/fuzz
# `make fuzz`: how long each target fuzzes, from a seed of its own choosing.
FUZZ_SECONDS ?= 600
BENCH_DIR ?= build/bench
CMAKE_FLAGS ?=

.PHONY: deps services build demo test test-release test-asan test-tsan test-fuzz fuzz bench clean

deps:
	@tools/install-deps.sh

# Services the tests talk to (the Avahi daemon for OSC publishing, an X
# server for the editor).
services: deps
	@tools/start-avahi.sh
	@tools/start-xvfb.sh >/dev/null

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j$(JOBS)

demo: build
	tools/demo.sh $(BUILD_DIR)

test-release: build services
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

test-asan: services
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=address,undefined,float-cast-overflow $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j$(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j$(JOBS)

test-tsan: services
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j$(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp ctest --output-on-failure -j$(JOBS)

# The fuzz targets: name, seed corpus and what else run-fuzz.sh needs. The
# OSC server replies where a packet says, so it runs without a network.
FUZZ = tests/fuzz/run-fuzz.sh
FUZZ_SAMPLE_FILE = fuzz_sample_file tests/samplefile/corpus $(FUZZ_DIR)
FUZZ_OSC_PACKET = fuzz_osc_packet tests/osc/corpus $(FUZZ_DIR)
FUZZ_OSC_FLAGS = --netns -- -max_len=4096 -close_fd_mask=1
FUZZ_CHUNK = fuzz_chunk tests/fuzz/corpus-chunk $(FUZZ_DIR)
FUZZ_CHUNK_FLAGS = -- -max_len=2048

# Every seed input once, then a short run from a fixed seed that stops after a
# fixed number of inputs (about 20 s each here): the same inputs, and so the
# same answer, on every run and any machine. The 300 s only bound a machine
# far slower than this one.
test-fuzz: deps
	$(FUZZ) $(FUZZ_SAMPLE_FILE) 300 1 --runs 800000
	$(FUZZ) $(FUZZ_OSC_PACKET) 300 1 --runs 600000 $(FUZZ_OSC_FLAGS)
	$(FUZZ) $(FUZZ_CHUNK) 300 1 --runs 800 $(FUZZ_CHUNK_FLAGS)

# Long fuzzing, FUZZ_SECONDS per target, each from a random seed (printed, so
# that a find can be repeated); not part of `make test`.
fuzz: deps
	$(FUZZ) $(FUZZ_SAMPLE_FILE) $(FUZZ_SECONDS) 0
	$(FUZZ) $(FUZZ_OSC_PACKET) $(FUZZ_SECONDS) 0 $(FUZZ_OSC_FLAGS)
	$(FUZZ) $(FUZZ_CHUNK) $(FUZZ_SECONDS) 0 $(FUZZ_CHUNK_FLAGS)

test: test-release test-asan test-tsan test-fuzz

# Speed figures: the engine per voice-sample, and a 60 s render beside FluidSynth.
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j$(JOBS) --target orvo_benchmarks OrvoVST orvo-host
	$(BENCH_DIR)/bench/orvo_engine_bench
	bench/render-vs-fluidsynth.sh $(BENCH_DIR)
	bench/osc-bench.sh $(BENCH_DIR)
	$(BENCH_DIR)/bench/orvo_deadline_bench
	$(BENCH_DIR)/bench/orvo_state_bench
	DISPLAY=$$(tools/start-xvfb.sh) $(BENCH_DIR)/bench/orvo_gui_frame_bench
	DISPLAY=$$(tools/start-xvfb.sh) $(BENCH_DIR)/bench/orvo_widget_frame_bench
	DISPLAY=$$(tools/start-xvfb.sh) $(BENCH_DIR)/bench/orvo_editor_frame_bench
	DISPLAY=$$(tools/start-xvfb.sh) $(BENCH_DIR)/bench/orvo_editor_idle_bench

clean:
	rm -rf build
