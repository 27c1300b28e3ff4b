#!/usr/bin/env bash
# Installs what is needed, builds Halyard and runs every test through ctest:
#   build/       g++, optimised with debug info: unit tests, benchmarks (short run)
#   build-asan/  clang with AddressSanitizer + UBSan: unit tests and the bounded fuzz runs
#   build-tsan/  g++ with ThreadSanitizer: the tests of code shared between threads
# ./test.sh --fast runs only build/ (for a quick local loop; CI always runs everything).
set -euo pipefail
cd "$(dirname "$0")"
fast=0
[ "${1:-}" = "--fast" ] && fast=1

scripts/install-deps.sh
scripts/check-format.sh   # the tracked C++ files as clang-format writes them (.clang-format)
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
jobs=$(nproc)

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "$@"
}

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build
scripts/check-packages.sh build   # build/halyard{,-server}_<version>_<arch>.deb, checked by lintian
[ $fast -eq 1 ] && exit 0

CC=clang CXX=clang++ configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DHALYARD_FUZZ=ON
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan

configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DHALYARD_TSAN=ON -DHALYARD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan   # this tree holds only the *_mt_test programs
echo "all tests passed"
