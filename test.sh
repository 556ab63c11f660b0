#!/usr/bin/env bash
# Builds a configuration with its tests and runs every test. Arguments go to
# ctest. CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of build jobs.
#
#   ./test.sh [CTEST-ARG]...            the sanitized debug build (build/test)
#   ./test.sh --release [CTEST-ARG]...  the release configuration, RelWithDebInfo
#                                       without sanitizers (build/release-tests;
#                                       run.sh's build/release is not touched)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps

config=test
if [ "${1:-}" = "--release" ]; then
  config=release
  shift
fi

# ccache keys on paths relative to the checkout, so another clone or work
# tree of the same sources reuses what this one compiled; the two
# configurations together need more than ccache's default 5 GB.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-40G}"

if [ "$config" = release ]; then
  build=build/release-tests
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLARY_SANITIZE=OFF -DTOLLARY_BUILD_TESTS=ON
else
  build=build/test
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DTOLLARY_SANITIZE=ON -DTOLLARY_BUILD_TESTS=ON
fi
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# intercept_tls_get_addr=0: g++ 12's sanitizer runtime takes some dynamic TLS
# blocks of dlopen'ed modules (the plug-ins) for an old glibc layout and reads
# a bogus range, so the leak checker's tracer crashes at exit, depending only
# on where malloc happened to put the block.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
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
echo "Tests that needed their rerun ($config): ${reruns:-none}"
exit "$status"
