#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then runs the
# foundation tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMENARY_SANITIZE=ON -DLUMENARY_BENCH=OFF
cmake --build build-sanitize -j "$jobs" --target foundation_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -L foundation --output-on-failure -j "$jobs" --timeout 600
