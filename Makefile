# MOXEN Plovern: set-up, build, test and run.
#   make run    build, install the plug-ins for this user, render the demo into out/
#   make package  build the Debian package plovern_VERSION_ARCH.deb here
#   make test   install what is missing, build, and run every test
#   make art    redraw the faceplate artwork
#   make sanitize  build the tests, the validator and the fuzz targets with clang,
#                  AddressSanitizer and UndefinedBehaviorSanitizer (in
#                  build-sanitize/) and run the tests
#   make fuzz   run each fuzz target of that build (FUZZ_SECONDS or FUZZ_RUNS each)
#   make fuzz-long  longer hostile-input runs than CI's (see below)

BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PACKAGES := juce-modules-source lv2-dev cmake ninja-build g++ pkg-config ccache \
	libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev \
	libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev \
	libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev \
	googletest libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev \
	xvfb xauth x11-apps x11-utils openbox imagemagick lilv-utils fonts-dejavu-core \
	liblilv-dev jalv jackd2 sordi xdotool patch \
	gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad ffmpeg \
	clang libclang-rt-14-dev valgrind \
	dpkg-dev lintian desktop-file-utils bash-completion man-db ardour

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

SANITIZE_DIR ?= build-sanitize

.PHONY: all deps configure build test run install package bench bench-callgrind art format clean sanitize sanitize-build fuzz fuzz-long

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	else \
		echo "All build packages are installed."; \
	fi

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

# Under a private X server, so that the tests needing a display run rather
# than skip; in parallel (`ctest -L unit`, `display`, `host` or `fuzz` picks a kind).
CTEST_DISPLAY := xvfb-run -a -s "-screen 0 1920x1080x24"

test: build
	cd $(BUILD_DIR) && $(CTEST_DISPLAY) ctest --output-on-failure --timeout 600 -j $(JOBS)

# The sanitizer build: clang with AddressSanitizer and UndefinedBehaviorSanitizer,
# lightly optimised with line tables (quick to compile, fast enough to run the
# whole suite, stack traces still name lines), and with libFuzzer's coverage
# instrumentation, so the fuzz targets are built in the same folder. Only what
# the tests and the fuzz targets need is built.
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
# The runtime is linked as a shared library, so that the plug-in modules (which
# may not leave symbols undefined) and the hosts that load them share one.
# Recursive (=), so that clang is asked only after `deps` has installed it.
SANITIZE_RUNTIME = $(shell clang --print-file-name=libclang_rt.asan-x86_64.so)
SANITIZE_LINK_FLAGS = $(SANITIZE_FLAGS) -shared-libsan -Wl,-rpath,$(dir $(SANITIZE_RUNTIME))
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
FUZZ_TARGETS := state_xml state audio_file settings private_data
SANITIZE_TARGETS := plovern_tests plovern_host_tests plovern_validator plovern_lv2_tests \
	$(addprefix plovern_fuzz_,$(FUZZ_TARGETS))

sanitize-build: deps
	@grep -qs '^CMAKE_CXX_COMPILER:.*clang' $(SANITIZE_DIR)/CMakeCache.txt || rm -rf $(SANITIZE_DIR)
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DPLOVERN_BUILD_BENCHMARKS=OFF -DPLOVERN_BUILD_FUZZERS=ON \
		"-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
		"-DCMAKE_C_FLAGS=$(SANITIZE_FLAGS) -fsanitize=fuzzer-no-link" "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS) -fsanitize=fuzzer-no-link" \
		"-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE_LINK_FLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(SANITIZE_LINK_FLAGS)" \
		"-DCMAKE_MODULE_LINKER_FLAGS=$(SANITIZE_LINK_FLAGS)"
	$(SANITIZE_ENV) cmake --build $(SANITIZE_DIR) --parallel $(JOBS) --target $(SANITIZE_TARGETS)

# lv2_validate, jalv (and jalv.gtk3), GStreamer, ffmpeg and Ardour are programs
# of the system, built without the sanitizers, so they cannot load the instrumented bundles; the
# release build runs them (`make test`), and here the LV2 bundle is loaded by
# our lilv tests. The Ardour tests are not built here at all.
# The Debian package is made from the release build only, so its tests run there.
sanitize: sanitize-build
	cd $(SANITIZE_DIR) && $(SANITIZE_ENV) ctest --output-on-failure --timeout 900 -E '^(lv2[.](validate|jalv|jalv_gtk|Plugins/ExternalHost[.].*)|package[.].*|ardour[.].*|plovern_ardour_tests_NOT_BUILT)$$'

# Each target runs for FUZZ_SECONDS from the seeds in fuzz/corpus/ (state_xml
# shares the state seeds) plus what earlier runs found (kept in the build
# folder). A crash, a sanitizer report or an input slower than FUZZ_TIMEOUT
# seconds fails the run and leaves the input in $(SANITIZE_DIR)/fuzz-findings/.
# libFuzzer puts the C++ library before the shared sanitizer runtime, which
# must come first, so the runtime is preloaded.
# With FUZZ_RUNS set, each target instead tries that many inputs, and with
# FUZZ_SEED set the inputs are the same on every run: CI uses both, so its
# verdict depends on the code alone, and a finding is one that anybody can
# reproduce. Longer runs without them explore; what they find goes into
# fuzz/corpus/ as a seed, which every run (and the release tests) replays.
FUZZ_SECONDS ?= 60
FUZZ_TIMEOUT ?= 10
FUZZ_RUNS ?=
FUZZ_SEED ?=
FUZZ_LIMITS = $(if $(FUZZ_RUNS),-runs=$(FUZZ_RUNS),-max_total_time=$(FUZZ_SECONDS)) $(if $(FUZZ_SEED),-seed=$(FUZZ_SEED))

fuzz: sanitize-build
	@mkdir -p $(SANITIZE_DIR)/fuzz-findings
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(SANITIZE_DIR)/fuzz-corpus/$$t; \
		echo "== fuzzing $$t ($(FUZZ_LIMITS))"; \
		$(SANITIZE_ENV) LD_PRELOAD=$(SANITIZE_RUNTIME) $(SANITIZE_DIR)/fuzz/plovern_fuzz_$$t $(FUZZ_LIMITS) -timeout=$(FUZZ_TIMEOUT) \
			-rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=$(SANITIZE_DIR)/fuzz-findings/$$t- \
			$(SANITIZE_DIR)/fuzz-corpus/$$t fuzz/corpus/$${t%_xml} || exit 1; \
	done

# Not part of CI. The validator restores FUZZ_LONG_CASES damaged VST3
# private-data trailers into the release build's plug-in (each restore must end
# within 10 s; the slowest is reported), then, with FUZZ_LONG_SECONDS set, every
# fuzz target runs that long (the sanitizer build, as `make fuzz`).
FUZZ_LONG_CASES ?= 50000
FUZZ_LONG_SEED ?= 1
FUZZ_LONG_SECONDS ?=

fuzz-long: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target plovern_validator
	$(BUILD_DIR)/tests/validator/plovern_validator --vst3 "$(BUILD_DIR)/Plovern_artefacts/$(BUILD_TYPE)/VST3/MOXEN Plovern.vst3" \
		--strict-wrapper --only damaged-states --kind trailer --mutations-per-kind $(FUZZ_LONG_CASES) --seed $(FUZZ_LONG_SEED)
	$(if $(FUZZ_LONG_SECONDS),$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_LONG_SECONDS) FUZZ_RUNS= FUZZ_SEED=)

install: build
	@bash tools/install-plugins.sh $(BUILD_DIR)

# `sudo apt install ./plovern_*.deb` installs it for every user.
package: build
	@bash packaging/build-deb.sh $(BUILD_DIR) .

run: install
	@bash tools/render-demos.sh $(BUILD_DIR) out

# The LV2 comparison also runs any single-stage compressors installed on this
# machine (x42-plugins, lsp-plugins-lv2, calf-plugins, zam-plugins), skipping the rest;
# so does the count of what creating 50 instances costs.
# CALLGRIND=1 adds instructions per stereo frame at each block size, ours and
# each installed peer's, counted by valgrind's callgrind inside the plug-ins'
# run calls only (`make bench-callgrind` runs that part alone). The last step
# times `plovern render` beside ffmpeg's acompressor on a 5-minute file.
bench: build
	$(BUILD_DIR)/bench/plovern_bench --benchmark_counters_tabular=true
	$(BUILD_DIR)/bench/plovern_lv2_bench
	$(if $(CALLGRIND),python3 bench/lv2/callgrind_table.py $(BUILD_DIR)/bench/plovern_lv2_bench)
	$(BUILD_DIR)/bench/plovern_lv2_instance_bench
	bash bench/render-vs-ffmpeg.sh $(BUILD_DIR)

bench-callgrind: build
	python3 bench/lv2/callgrind_table.py $(BUILD_DIR)/bench/plovern_lv2_bench

# Redraws the faceplate artwork into art/ (the PNG files are committed).
art: configure
	cmake --build $(BUILD_DIR) --target plovern_artgen
	$(BUILD_DIR)/art/generator/plovern_artgen art

format:
	find params plugin dsp engine presets ui art tools tests bench formats -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
