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
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-bench-XXXXXX")
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for exe in build/bench/bench/*Bench; do names+=("$(basename "$exe")"); done
fi
# The transfers move 64 MiB each (three runs of each, client and curl) to keep the whole run to a few
# minutes; PELMORA_BENCH_MIB=256 gives the full size.
export PELMORA_BENCH_MIB="${PELMORA_BENCH_MIB:-64}"
# The window benchmarks wait for the window to be exposed and count their paints; the offscreen platform
# exposes and paints. PELMORA_BENCH_XVFB=1 runs them on a real X server (Xvfb) instead.
# The drag watch needs a real X server with a window manager and runs there always.
run() {
  if [[ "$1" == */DragWatchBench ]]; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" bash -c 'openbox --sm-disable >/dev/null 2>&1 & sleep 1; "$@"; status=$?; kill %1; exit $status' bench "$@"
  elif [ "${PELMORA_BENCH_XVFB:-0}" = 1 ] && [[ "$1" == */Outline* ]]; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    "$@"
  fi
}
for name in "${names[@]}"; do
  echo "== $name"
  run "build/bench/bench/$name" --benchmark_counters_tabular=true
done
