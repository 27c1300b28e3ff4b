#!/usr/bin/env bash
# Halyard's demo on one machine: installs what is needed, builds, starts the reference service
# (halyard-server) on loopback with its demo account, prepares a demo folder whose config.ini
# names that service's list server, fetches the server list with the client's own download and
# runs the client on that folder (--folder), logged in as "demo": the window (build/ui/halyard)
# when a display is present (DISPLAY or WAYLAND_DISPLAY), the headless client halyard-cli
# otherwise. A small local page is served on loopback so that the proxy ports can be tried
# without a network. Ctrl-C (or the window's exit) logs out and stops everything.
#
#   SOCKS_PORT, HTTP_PORT   the local proxy ports (default 1080 and 8080)
#   PAGE_PORT               the demo page's port (default 18480)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
socks_port=${SOCKS_PORT:-1080}
http_port=${HTTP_PORT:-8080}
page_port=${PAGE_PORT:-18480}
list_port=18444  # the reference service's demo default (control port 18443)

scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
window_wanted=
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then window_wanted=1; fi
targets=(halyard-server halyard-cli)
if [ -n "$window_wanted" ]; then targets+=(halyard); fi
cmake --build build -j "$(nproc)" --target "${targets[@]}"
server=$root/build/server/halyard-server
cli=$root/build/cli/halyard-cli
window=$root/build/ui/halyard

demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo/page"
cat > "$demo/page/index.html" <<'PAGE'
<!doctype html>
<html><head><meta charset="utf-8"><title>Halyard demo</title></head>
<body><h1>Halyard demo page</h1><p>This page came to you through Halyard's tunnel.</p></body></html>
PAGE

pids=()
stop() {  # stop PID: SIGTERM, then wait for it
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  for pid in "${pids[@]}"; do stop "$pid"; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The reference service with its demo default; its relays may reach this machine, for the page.
"$server" --allow-private >"$demo/server.log" 2>&1 &
server_pid=$!
pids=("$server_pid")
for _ in $(seq 100); do
  grep -q "admin socket\|no admin socket" "$demo/server.log" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "control port" "$demo/server.log"; then
  cat "$demo/server.log" >&2
  echo "run.sh: halyard-server did not start" >&2
  exit 1
fi
cat "$demo/server.log"

python3 -m http.server --bind 127.0.0.1 --directory "$demo/page" "$page_port" \
  >"$demo/page.log" 2>&1 &
pids=("$!" "${pids[@]}")

# The demo folder: the list server, the list through the client's own download (it replaces an
# existing server.dat only, so an empty one goes first), the account (logged in at launch) and
# the local ports. Every command names the folder; the user's own folder is left alone.
folder=$demo/folder
"$cli" --folder "$folder" list-server 127.0.0.1 "$list_port"
: > "$folder/server.dat"
"$cli" --folder "$folder" servers --refresh
printf 'demo\n' | "$cli" --folder "$folder" account demo --password-stdin \
  --remember-password on --auto-conn on --auto-login on
"$cli" --folder "$folder" network --local-ip 127.0.0.1 --socks-port "$socks_port" \
  --http-port "$http_port"

try_it() {
  cat <<EOF2

Halyard ($1) is logged in as "demo" and serves, on this machine:
  SOCKS5  127.0.0.1:$socks_port
  HTTP    127.0.0.1:$http_port
Try:
  curl -x socks5h://127.0.0.1:$socks_port http://127.0.0.1:$page_port/
  curl -x http://127.0.0.1:$http_port http://127.0.0.1:$page_port/
$2

EOF2
}

# Waits (up to 30 s) until the proxy ports answer or process $1 ends.
wait_for_ports() {
  for _ in $(seq 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$socks_port") 2>/dev/null; then return 0; fi
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# ---- the client: the window on a display, the headless client otherwise ----
if [ -n "$window_wanted" ]; then
  "$window" --folder "$folder" >"$demo/client.log" 2>&1 &
  cli_pid=$!
  pids=("$cli_pid" "${pids[@]}")
  tail_pid=
  if wait_for_ports "$cli_pid"; then
    try_it "the window" "The window's 退出代理 button, or Ctrl-C here, logs out and stops everything."
  fi
else
  "$cli" --folder "$folder" >"$demo/client.log" 2>&1 &
  cli_pid=$!
  pids=("$cli_pid" "${pids[@]}")
  tail -n +1 -f "$demo/client.log" --pid="$cli_pid" &
  tail_pid=$!
  for _ in $(seq 300); do
    grep -q "服务启动,登录账号:demo" "$demo/client.log" && break
    kill -0 "$cli_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q "服务启动,登录账号:demo" "$demo/client.log"; then
    try_it "halyard-cli" "Ctrl-C logs out and stops the client and the service."
  fi
fi

# Ctrl-C reaches the whole foreground group, but background jobs of a script ignore SIGINT:
# the client is asked to end here, and ends as its exit command does (logout first).
trap 'kill -TERM "$cli_pid" 2>/dev/null || true' INT TERM
status=0
while :; do
  set +e
  wait "$cli_pid"
  status=$?
  set -e
  kill -0 "$cli_pid" 2>/dev/null || break
done
if [ "$status" -gt 128 ]; then  # the last wait was cut short by a signal: ask once more
  set +e
  wait "$cli_pid"
  last=$?
  set -e
  if [ "$last" -ne 127 ]; then status=$last; fi
fi
if [ -n "$tail_pid" ]; then wait "$tail_pid" 2>/dev/null || true; fi
trap - INT TERM
exit "$status"
