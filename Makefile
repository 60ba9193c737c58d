# Thin wrapper over the CMake presets.
#   make         build the tool (build/default/src/morvik/morvik)
#   make demo    build and run the demo: the whole sequence against the
#                project's own client simulator and local services
#   make test    build and run every test
#   make bench   the whole-run benchmark (needs curl and jq)
.PHONY: all build demo test asan tsan clang screenshot bench clean

all: build

build:
	scripts/ensure-deps.sh build
	cmake --preset default
	cmake --build --preset default --target morvik

demo:
	scripts/ensure-deps.sh test
	cmake --preset default
	cmake --build --preset default --target morvik-loopback morvik_test_service
	scripts/demo.sh build/default

test:
	scripts/ensure-deps.sh test
	cmake --workflow --preset default

asan tsan clang:
	scripts/ensure-deps.sh ci
	cmake --workflow --preset $@

screenshot: demo
	scripts/screenshot.sh build/default

bench:
	scripts/ensure-deps.sh test
	cmake --preset default
	cmake --build --preset default --target bench_whole_run

clean:
	rm -rf build
