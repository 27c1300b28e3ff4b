"""Clients from Debian through the headless client's ports, each with its defaults:
netcat-openbsd ending its sending after the request (`nc -N`) through the SOCKS5 port and
through HTTP CONNECT, and python3-socks for TCP with a remote name and for UDP."""
import os
import shutil
import socket
import subprocess
import sys
import threading

from e2e_harness import RUNNING, SKIP, check, free_port, run

ALLOW_PRIVATE = "--allow-private"
HEAD = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
PAGE = b"<html>a page for real clients</html>\n" * 500
# Debian's own interpreter: python3-socks is installed for it, not for another python3.
DEBIAN_PYTHON = "/usr/bin/python3"

SOCKS_CLIENT = r"""
import socket, sys
import socks
socks_port, web_port, udp_port = (int(value) for value in sys.argv[1:4])
tcp = socks.socksocket()
tcp.set_proxy(socks.SOCKS5, "127.0.0.1", socks_port)
tcp.settimeout(20)
tcp.connect(("localhost", web_port))
tcp.sendall(b"GET / HTTP/1.0\r\n\r\n")
answer = b""
while True:
    piece = tcp.recv(65536)
    if not piece:
        break
    answer += piece
sys.stdout.write(f"tcp {len(answer)}\n")
udp = socks.socksocket(socket.AF_INET, socket.SOCK_DGRAM)
udp.set_proxy(socks.SOCKS5, "127.0.0.1", socks_port)
udp.settimeout(20)
udp.sendto(b"ping through python3-socks", ("127.0.0.1", udp_port))
data, _ = udp.recvfrom(2048)
sys.stdout.write(f"udp {data.decode()}\n")
"""


def serve_page(listener):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(20)
            try:
                request = b""
                while b"\r\n\r\n" not in request:
                    piece = connection.recv(4096)
                    if not piece:
                        break
                    request += piece
                connection.sendall(HEAD + PAGE)
            except OSError:
                pass


def echo_datagrams(udp):
    while True:
        try:
            data, sender = udp.recvfrom(2048)
            udp.sendto(data.upper(), sender)
        except OSError:
            return


def test(scenario):
    if shutil.which("nc") is None or not os.path.exists(DEBIAN_PYTHON):
        print("SKIPPED: netcat-openbsd or Debian's python3 is missing (scripts/install-deps.sh)")
        sys.exit(SKIP)
    has_socks = subprocess.run([DEBIAN_PYTHON, "-c", "import socks"]).returncode == 0
    check(has_socks, "python3-socks is not installed (scripts/install-deps.sh installs it)")

    web = socket.create_server(("127.0.0.1", 0))
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    threading.Thread(target=serve_page, args=(web,), daemon=True).start()
    threading.Thread(target=echo_datagrams, args=(udp,), daemon=True).start()
    web_port, udp_port = web.getsockname()[1], udp.getsockname()[1]
    try:
        server = scenario.server(extra=[ALLOW_PRIVATE])
        folder = scenario.folder()
        socks_port, http_port = free_port(), free_port()
        scenario.prepare_client(folder, server.list_port, socks_port=socks_port,
                                http_port=http_port)
        client = scenario.client(folder)
        client.wait_for("^" + RUNNING + "demo$")

        for what, proxy_args in [("nc -X 5", ["-X", "5", "-x", f"127.0.0.1:{socks_port}"]),
                                 ("nc -X connect",
                                  ["-X", "connect", "-x", f"127.0.0.1:{http_port}"])]:
            done = subprocess.run(["nc", "-N", "-w", "20", *proxy_args, "127.0.0.1",
                                   str(web_port)], input=b"GET / HTTP/1.0\r\n\r\n",
                                  capture_output=True, timeout=60)
            check(done.stdout.endswith(PAGE),
                  f"{what} -N: {len(done.stdout)} bytes back, {done.stderr[-300:]!r}")

        done = subprocess.run([DEBIAN_PYTHON, "-c", SOCKS_CLIENT, str(socks_port), str(web_port),
                               str(udp_port)], capture_output=True, text=True, timeout=90)
        lines = done.stdout.splitlines()
        check(len(lines) == 2 and lines[0] == f"tcp {len(HEAD + PAGE)}",
              f"python3-socks over TCP: {done.stdout!r} {done.stderr[-500:]}")
        check(lines[1] == "udp PING THROUGH PYTHON3-SOCKS",
              f"python3-socks over UDP: {done.stdout!r} {done.stderr[-500:]}")
        check(client.stop() == 0, "the client did not end with 0")
    finally:
        web.close()
        udp.close()


if __name__ == "__main__":
    run(test)
