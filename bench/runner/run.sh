#!/usr/bin/env bash
# Runs the gathering benchmark for 256 MiB and 1 GiB, each size in a fresh
# process so that its peak memory is its own.
#   bench/runner/run.sh BUILD_DIR [RUNS]
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
bin=$(built_program "$1" morvik_bench_runner) || fail "$bin"
runs="${2:-3}"
for mib in 256 1024; do
  "$bin" "$mib" "$runs"
done
