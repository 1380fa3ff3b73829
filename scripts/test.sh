#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then runs the
# foundation tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# audio engine's threaded tests under ThreadSanitizer.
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

# The audio tests whose threads (output, producers, core) meet, built with ThreadSanitizer;
# any report fails the run.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENARY_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j "$jobs" --target audio_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -L audio -R 'ClsMultiPlayerScenarioTest|ClsAudioDoubleBufferUnitTest|ClsMultiPlayerTest.AStuttering|ClsMultiPlayerRealTimeTest.AStarved' \
  --output-on-failure -j "$jobs" --timeout 600
