#!/bin/sh
# Runs the gathering benchmark for 256 MiB and 1 GiB, each size in a fresh
# process so that its peak memory is its own.
#   bench/runner/run.sh BUILD_DIR [RUNS]
set -eu
bin="$1/bench/runner/morvik_bench_runner"
runs="${2:-3}"
for mib in 256 1024; do
  "$bin" "$mib" "$runs"
done
