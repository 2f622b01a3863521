#!/usr/bin/env bash
# Installs what is missing, builds Pelmora and its tests (Debug, AddressSanitizer and UBSan) and runs
# every test. With CI=true warnings are errors and a skipped test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES $TEST_PACKAGES
ensure_node
setup_ccache

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
build=build/test
# The benchmarks are built too, so that none of them stops compiling unnoticed; they run from bench.sh.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELMORA_SANITIZE=ON -DPELMORA_WERROR="$werror" -DPELMORA_BENCH=ON
cmake --build "$build" -j "$(jobs_count)"

# The peer checks run the services' official client libraries, pinned in tests/peers/package-lock.json.
if [ ! -f tests/peers/node_modules/.package-lock.json ] ||
  [ tests/peers/package-lock.json -nt tests/peers/node_modules/.package-lock.json ]; then
  (cd tests/peers && npm ci --no-audit --no-fund)
fi

export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
log=$(mktemp)
set +e
ctest --test-dir "$build" -j "$(jobs_count)" --output-on-failure 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then exit "$status"; fi
if [ "${CI:-}" = "true" ] && grep -q "(Skipped)" "$log"; then
  echo "Some tests were skipped: every test must run in CI." >&2
  exit 1
fi
