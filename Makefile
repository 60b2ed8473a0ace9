# MOXEN Plovern: set-up, build, test and run.
#   make run    build, install the plug-ins for this user, render the demo into out/
#   make test   install what is missing, build, and run every test
#   make art    redraw the faceplate artwork

BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PACKAGES := juce-modules-source lv2-dev cmake ninja-build g++ pkg-config ccache \
	libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev \
	libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev \
	libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev \
	googletest libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev \
	xvfb xauth x11-apps imagemagick lilv-utils fonts-dejavu-core \
	liblilv-dev jalv jackd2 sordi xdotool patch

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test run install bench art format clean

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

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600

install: build
	@bash tools/install-plugins.sh $(BUILD_DIR)

run: install
	@bash tools/render-demos.sh $(BUILD_DIR) out

# The LV2 comparison also runs any single-stage compressors installed on this
# machine (x42-plugins, lsp-plugins-lv2, calf-plugins, zam-plugins), skipping the rest.
bench: build
	$(BUILD_DIR)/bench/plovern_bench --benchmark_counters_tabular=true
	$(BUILD_DIR)/bench/plovern_lv2_bench

# Redraws the faceplate artwork into art/ (the PNG files are committed).
art: configure
	cmake --build $(BUILD_DIR) --target plovern_artgen
	$(BUILD_DIR)/art/generator/plovern_artgen art

format:
	find plugin dsp presets ui art tools tests bench formats -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
