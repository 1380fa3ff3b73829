#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then runs the
# foundation tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# fuzzes the JSON reader for a minute.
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

# The JSON reader's libFuzzer target, built with clang, runs for a bounded minute from
# the corpus kept in the repository (new inputs go to the build folder only).
fuzz_flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMENARY_FUZZ=ON -DLUMENARY_BENCH=OFF -DCMAKE_C_FLAGS="$fuzz_flags" -DCMAKE_CXX_FLAGS="$fuzz_flags"
cmake --build build-fuzz -j "$jobs" --target json_parser_fuzz
mkdir -p build-fuzz/json-corpus
build-fuzz/tests/foundation/json_parser_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict=tests/foundation/fuzz/json.dict \
  build-fuzz/json-corpus tests/foundation/fuzz/json_corpus
