#!/usr/bin/env bash
# The relay-scale benchmark on loopback (not part of ./test.sh): halyard-server holding many
# idle relays beside ss-server, the first byte of new relays meanwhile, and bulk through one
# relay against a baseline build. Installs shadowsocks-libev with apt-get if missing, builds
# this tree in Release, builds the baseline's halyard-server in a scratch worktree (removed
# again), and runs bench/relay_scale/run_relay_scale.py, which rewrites the "Relay scale"
# section of docs/performance.md.
#
#   bench/relay_scale.sh [--baseline REF] [run_relay_scale.py options]
#     --baseline REF   the build bulk is compared with (default HEAD~1; "none" for none)
#     --count N        relays held per service (default 10000, cut to the open-file limit)
#     --first-bytes M  new relays timed while they are held (default 200)
#     --no-docs        leave docs/ as it is
#   BUILD_DIR          build tree (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/${BUILD_DIR:-build-bench}
baseline=HEAD~1
passed=()
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline=$2; shift 2 ;;
    *) passed+=("$1"); shift ;;
  esac
done

source bench/install_missing.sh
install_missing shadowsocks-libev python3 g++ cmake ninja-build ccache pkg-config \
  libsodium-dev libcli11-dev libgtest-dev libbenchmark-dev

export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}" CCACHE_NOHASHDIR=true
CCACHE_BASEDIR=$root cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
CCACHE_BASEDIR=$root cmake --build "$build" -j 2 --target halyard-server relay_scale
build_label="$(git rev-parse --short HEAD)"
[ -n "$(git status --porcelain --untracked-files=no)" ] && build_label+=" with uncommitted changes"

out=$build/relay-scale
mkdir -p "$out"
extra=()
if [ "$baseline" != none ]; then
  sha=$(git rev-parse --verify "$baseline^{commit}")
  scratch=$(mktemp -d /tmp/halyard-baseline-XXXXXX)
  cleanup() {
    git -C "$root" worktree remove --force "$scratch/tree" 2>/dev/null || true
    rm -rf "$scratch"
    git -C "$root" worktree prune
  }
  trap cleanup EXIT
  trap 'exit 143' INT TERM  # the EXIT trap then removes the scratch worktree
  git worktree add --detach -q "$scratch/tree" "$sha"
  (export CCACHE_BASEDIR=$scratch/tree
   cmake -S "$scratch/tree" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
     -DHALYARD_BENCH=OFF >/dev/null
   cmake --build "$scratch/build" -j 2 --target halyard-server)
  cp "$scratch/build/server/halyard-server" "$out/halyard-server-baseline"
  cleanup
  trap - EXIT INT TERM
  label=$baseline
  short=$(git rev-parse --short "$sha")
  [ "$short" != "$baseline" ] && label+=" ($short)"
  extra+=(--baseline-server "$out/halyard-server-baseline" --baseline-label "$label")
fi

# A hard limit on the whole run; every wait inside has its own.
exec timeout --signal=TERM --kill-after=30 3600 \
  python3 bench/relay_scale/run_relay_scale.py --server "$build/server/halyard-server" \
  --program "$build/bench/relay_scale" --build-label "$build_label" \
  --command "bench/relay_scale.sh --baseline $baseline" --json "$out/results.json" \
  "${extra[@]}" "${passed[@]}"
