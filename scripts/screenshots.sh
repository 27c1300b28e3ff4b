#!/usr/bin/env bash
# Takes the windows' pictures from a real run into docs/screenshots/: starts halyard-server on
# loopback with its demo account and a small local page, prepares a client folder with
# halyard-cli, and has halyard-screenshots run the window under Xvfb on that folder. The window
# logs in, curl fetches the page through both proxy ports, the service pushes a notice, and the
# main window's pages, the settings pages, the login dialog and the notice are taken as they
# are then; then, on a desktop with a window manager (openbox) and a tray host (trayer), the
# first run, the account page of a timed account, the connection page and the tray tip during a
# real transfer and an outage (about a minute). Usage: scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="$root/docs/screenshots"
for tool in xvfb-run fc-list curl openbox trayer xprop; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
fc-list :lang=zh family | grep -q . || { echo "no CJK font installed (fonts-noto-cjk)" >&2; exit 1; }
cmake --build "$build" --target halyard-screenshots halyard-live-screenshots halyard-server halyard-cli -j2
server=$build/server/halyard-server
cli=$build/cli/halyard-cli
python=/usr/bin/python3

work="$(mktemp -d)"
chmod 700 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_DIRS="$work/data"
free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A list port config.ini can hold (not every port's enciphered form survives its lines).
folder=$work/client
list_port=
for _ in $(seq 50); do
  port=$(free_port)
  if "$cli" --folder "$work/scratch" list-server 127.0.0.1 "$port" >/dev/null; then
    list_port=$port
    break
  fi
done
[ -n "$list_port" ] || { echo "no list port config.ini can hold" >&2; exit 1; }

admin=$work/admin.sock
"$server" --allow-private --control-port 0 --list-port "$list_port" --admin-socket "$admin" \
  >"$work/server.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  grep -q "admin socket" "$work/server.log" && break
  sleep 0.1
done
grep -q "admin socket" "$work/server.log" || { cat "$work/server.log" >&2; exit 1; }

mkdir -p "$work/page"
echo '<!doctype html><title>Halyard</title><p>Through the tunnel.</p>' > "$work/page/index.html"
page_port=$(free_port)
"$python" -m http.server --bind 127.0.0.1 --directory "$work/page" "$page_port" \
  >"$work/page.log" 2>&1 &
pids+=("$!")

socks_port=$(free_port)
http_port=$(free_port)
"$cli" --folder "$folder" list-server 127.0.0.1 "$list_port" >/dev/null
: > "$folder/server.dat"
"$cli" --folder "$folder" servers --refresh >/dev/null
printf 'demo\n' | "$cli" --folder "$folder" account demo --password-stdin \
  --remember-password on --auto-login on >/dev/null
"$cli" --folder "$folder" network --local-ip 127.0.0.1 --socks-port "$socks_port" \
  --http-port "$http_port" >/dev/null

# What happens while the window is logged in: pages through both ports, then a notice.
page=http://127.0.0.1:$page_port/
after_login="curl -sf -o /dev/null -x socks5h://127.0.0.1:$socks_port $page &&
  curl -sf -o /dev/null -x http://127.0.0.1:$http_port $page &&
  curl -sf -o /dev/null -x http://127.0.0.1:$http_port $page &&
  '$server' --admin-socket '$admin' notice demo '服务器维护通知/t今晚23:00至23:30服务器例行维护，期间连接可能中断。'"

mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
  "$build/ui/halyard-screenshots" "$out" --folder "$folder" --after-login "$after_login"
# The live run on a desktop as a user has it: the window manager frames the windows, and the
# tray host holds the icon.
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
  sh -c 'XDG_DATA_DIRS=/usr/local/share:/usr/share openbox --sm-disable >/dev/null 2>&1 &
    for _ in $(seq 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.1
    done
    XDG_DATA_DIRS=/usr/local/share:/usr/share trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
      >/dev/null 2>&1 &
    "$@"' sh "$build/ui/halyard-live-screenshots" "$out" "$server"
