#!/usr/bin/env bash
# Builds the sanitized debug configuration and runs every test. Arguments
# go to ctest. CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of build
# jobs.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build/test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DTOLLARY_SANITIZE=ON -DTOLLARY_BUILD_TESTS=ON
cmake --build build/test -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# intercept_tls_get_addr=0: g++ 12's sanitizer runtime takes some dynamic TLS
# blocks of dlopen'ed modules (the plug-ins) for an old glibc layout and reads
# a bogus range, so the leak checker's tracer crashes at exit, depending only
# on where malloc happened to put the block.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build/test
# A test without a time-out of its own gets 5 minutes (the slowest case
# takes seconds): a hung test then fails by name instead of holding the
# run. A failed test runs once more, so one lost race on a loaded machine
# does not sink the run; its first failure stays in the output. Standard
# input is /dev/null so a child that reads it (nc, a peer script) sees its
# end wherever this runs.
# The last line names every test that failed at least once, whether or not
# its rerun passed, so a flake is seen without reading the whole output.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
ctest --output-on-failure --timeout 300 --repeat until-pass:2 -j"$(nproc)" "$@" </dev/null 2>&1 | tee "$log" ||
  status=$?
# A skipped case ("***Skipped") ran as it should.
reruns="$(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) .*\*\*\*(Failed|Timeout|Exception).*$/\1/p' "$log" | sort -u | tr '\n' ' ' | sed 's/ $//')"
echo "Tests that needed their rerun: ${reruns:-none}"
exit "$status"
