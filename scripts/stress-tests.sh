#!/usr/bin/env bash
# Runs the whole ctest set of built trees again and again with two CPU hogs beside it, the way a
# shared CI machine runs it, to bring out tests that race. Stops at the first failure and says
# which test failed in which round of which tree. A tool for people; CI does not run it.
#
#   scripts/stress-tests.sh [-j JOBS] [ROUNDS] [TREE...]
#
# ROUNDS: how many times each tree's set runs (default 3). TREE: build folders to run (default:
# each of build/, build-asan/ and build-tsan/ that exists), each with the environment test.sh
# gives it. JOBS: ctest's parallel jobs (default: the number of CPUs).
# Builds nothing: build the trees first.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
case "${1:-}" in
  -j) jobs=$2; shift 2 ;;
  -j*) jobs=${1#-j}; shift ;;
esac
rounds=3
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  rounds=$1
  shift
fi
trees=("$@")
if [ ${#trees[@]} -eq 0 ]; then
  for tree in build build-asan build-tsan; do
    [ -f "$tree/CTestTestfile.cmake" ] && trees+=("$tree")
  done
fi
if [ ${#trees[@]} -eq 0 ]; then
  echo "no built tree to run: build one first (see test.sh)" >&2
  exit 2
fi
for tree in "${trees[@]}"; do
  if [ ! -f "$tree/CTestTestfile.cmake" ]; then
    echo "$tree: not a built ctest tree" >&2
    exit 2
  fi
done

# Two busy loops, each a process of its own, ended with the script however it ends.
hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
  hogs=()
}
trap stop_hogs EXIT
trap 'exit 130' INT TERM
for _ in 1 2; do
  bash -c 'while :; do :; done' &
  hogs+=($!)
done

# The environment test.sh runs each tree with.
tree_env() {
  case "$(basename "$1")" in
    build-asan*) echo "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1" ;;
    build-tsan*) echo "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1" ;;
    *) echo "" ;;
  esac
}

log_dir=$(mktemp -d "${TMPDIR:-/tmp}/halyard-stress-XXXXXX")
for tree in "${trees[@]}"; do
  read -r -a settings <<<"$(tree_env "$tree")"
  for round in $(seq 1 "$rounds"); do
    log="$log_dir/$(basename "$tree")-round-$round.log"
    echo "== $tree: round $round of $rounds (hogs ${hogs[*]})"
    if ! env "${settings[@]}" ctest --test-dir "$tree" -j "$jobs" --timeout 600 \
      --output-on-failure >"$log" 2>&1; then
      echo "FAILED in $tree, round $round of $rounds:"
      sed -n '/The following tests FAILED:/,$p' "$log"
      echo "whole output: $log"
      exit 1
    fi
    grep -E '^[0-9]+% tests passed' "$log" || true
  done
done
rm -rf "$log_dir"
echo "all rounds passed: ${trees[*]}, $rounds round(s) each"
