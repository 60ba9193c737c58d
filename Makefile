# Thin wrapper over the CMake presets. Each target first installs the Debian
# packages it needs (as root) or prints the command for them
# (scripts/ensure-deps.sh). demo, test and bench serve the tool on
# https://localhost:PORT/: they first check that localhost resolves and stop
# with one line that names the fix when it does not
# (scripts/check-localhost.sh).
#   make             build the tool (build/default/src/morvik/morvik)
#   make demo        build and run the demo: the whole sequence against the
#                    project's own client simulator and local services
#   make world       build and run the shipped tool twice in a real network of
#                    namespaces on this machine (root; testbed/world/world.sh)
#   make test        build and run every test (CTest), then name each skipped
#                    test and its reason (scripts/test-skips.sh); with
#                    MORVIK_CTEST_EXCLUDE=REGEX in the environment, the tests
#                    whose labels match it are left out (ctest -LE)
#   make package     the .deb and the .rpm built against this system's
#                    libraries (build/package/; scripts/release/pack.sh)
#   make release     the portable .deb, .rpm and .tar.gz of each release target
#                    (packaging/targets.tsv) and their SHA256SUMS
#                    (build/release/; docs/release.md)
#   make repo        after make release: its signed apt and rpm repositories
#                    (build/repo/; scripts/release/repo.sh), signed with the
#                    armored secret key in the file MORVIK_SIGNING_KEY names
#   make bench       build and run the whole-run benchmark (its shell variant
#                    needs curl and jq); it says which targets are met and
#                    fails when one is missed
#   make bench-contention  the same on CPUs 0-1 beside four busy loops
#   make screenshot  run the demo and photograph it into docs/morvik-run.png
#   make asan, tsan, clang   the sanitizer and clang workflows
#   make clean       remove build/
.PHONY: all build demo world test package release repo asan tsan clang screenshot bench bench-contention clean

all: build

build:
	scripts/ensure-deps.sh build
	cmake --preset default
	cmake --build --preset default --target morvik

demo:
	scripts/check-localhost.sh
	scripts/ensure-deps.sh test
	cmake --preset default
	cmake --build --preset default --target morvik-loopback morvik_test_service
	scripts/demo.sh build/default

world:
	scripts/ensure-deps.sh world
	cmake --preset default
	cmake --build --preset default --target morvik morvik_test_service
	scripts/world-demo.sh build/default

test:
	scripts/check-localhost.sh
	scripts/ensure-deps.sh test
	rm -f build/default/Testing/Temporary/LastTests.xml; rc=0; \
	if [ -n "$$MORVIK_CTEST_EXCLUDE" ]; then \
	  { cmake --preset default && cmake --build --preset default && \
	    ctest --preset default -LE "$$MORVIK_CTEST_EXCLUDE"; } || rc=$$?; \
	else cmake --workflow --preset default || rc=$$?; fi; \
	scripts/test-skips.sh build/default; exit $$rc

package:
	scripts/ensure-deps.sh package
	cmake --workflow --preset package
	scripts/release/pack.sh build/package build/package

release:
	scripts/ensure-deps.sh release
	scripts/release/build.sh

repo:
	scripts/ensure-deps.sh repo
	scripts/release/repo.sh

asan tsan clang:
	scripts/ensure-deps.sh ci
	cmake --workflow --preset $@

screenshot:
	scripts/ensure-deps.sh screenshot
	$(MAKE) demo
	scripts/screenshot.sh build/default

bench bench-contention:
	scripts/check-localhost.sh
	scripts/ensure-deps.sh bench
	cmake --preset default
	cmake --build --preset default --target $(if $(filter bench,$@),bench_whole_run,bench_whole_run_contention)

clean:
	rm -rf build
