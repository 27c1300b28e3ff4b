#!/usr/bin/env bash
# Halyard's end-to-end benchmark on loopback (not part of ./test.sh): installs the peers it is
# compared with (microsocks, shadowsocks-libev, tinyproxy) and gnuplot with apt-get, skipping
# what is there, builds Release, and runs bench/e2e/run_e2e.py, which measures every way side
# by side and rewrites the "End-to-end" section of docs/performance.md and docs/perf/e2e.png.
#
#   BUILD_DIR     build tree (default build-bench)
#   BULK_MIB      size of one bulk GET (default 512; at least 256 for the documented run)
#   ROUNDS        bulk rounds (default 5)
#   WAYS, WAY_MIB the concurrency test: transfers at once and the size of each (50, 4)
#   UDP_ROUNDS, UDP_SECONDS  UDP rounds and the length of each (default 6 of 2 s)
#   NO_DOCS=1     leave docs/ as it is (the results stay in $BUILD_DIR/bench-e2e/results.json)
#   --bulk-only   measure only the bulk rounds and rewrite only the section of the direct
#                 path's bulk (with --only, the ways to measure)
#   --burst-only  measure only the bursts of new connections (30 and 100 small GETs at once per
#                 way) and rewrite only their section of docs/performance.md
# Extra arguments go to run_e2e.py (see bench/e2e/run_e2e.py --help).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/${BUILD_DIR:-build-bench}

packages=(microsocks shadowsocks-libev tinyproxy gnuplot-nox curl python3 g++ cmake ninja-build
          pkg-config libsodium-dev libcli11-dev libgtest-dev libbenchmark-dev)
source bench/install_missing.sh
install_missing "${packages[@]}"

export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# loopback_peer: the benchmark's own ends (the HTTP origin, the UDP echo, the UDP round-trip
# client and the time-to-first-byte client), built by bench/CMakeLists.txt.
cmake --build "$build" -j 2 --target halyard-server halyard-cli loopback_peer
peer=$build/bench/loopback_peer
mkdir -p "$build/bench-e2e"  # the results

extra=()
[ "${NO_DOCS:-0}" = 1 ] && extra+=(--no-docs)
# A hard limit on the whole run; each transfer has its own as well.
exec timeout --signal=TERM --kill-after=30 3600 \
  python3 bench/e2e/run_e2e.py --build "$build" --peer "$peer" \
  --bulk-mib "${BULK_MIB:-512}" --rounds "${ROUNDS:-5}" --ways "${WAYS:-50}" \
  --way-mib "${WAY_MIB:-4}" --udp-rounds "${UDP_ROUNDS:-6}" --udp-seconds "${UDP_SECONDS:-2}" \
  --json "$build/bench-e2e/results.json" "${extra[@]}" "$@"
