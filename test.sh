#!/usr/bin/env bash
# Builds the sanitized debug configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build/test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DTOLLARY_SANITIZE=ON -DTOLLARY_BUILD_TESTS=ON
cmake --build build/test -j"$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build/test
ctest --output-on-failure -j"$(nproc)" "$@"
