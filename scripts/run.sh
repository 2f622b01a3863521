#!/usr/bin/env bash
# Installs what is missing, builds Pelmora (release) and starts it. Arguments go to pelmora.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES
setup_ccache
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF
cmake --build build/release -j "$(jobs_count)"
exec build/release/src/pelmora "$@"
