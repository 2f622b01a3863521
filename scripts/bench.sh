#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them, or only those named: bash scripts/bench.sh ElementTreeBench
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES $TEST_PACKAGES
setup_ccache
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON -DPELMORA_TESTS=ON
cmake --build build/bench -j "$(jobs_count)"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for exe in build/bench/bench/*Bench; do names+=("$(basename "$exe")"); done
fi
for name in "${names[@]}"; do
  echo "== $name"
  "build/bench/bench/$name" --benchmark_counters_tabular=true
done
