#!/usr/bin/env bash
# Builds and runs the benchmarks (speed and memory targets live here, not in tests).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
for b in build/bench/*_bench; do
  "$b" "$@"
done
