"""Shared pieces of the routing tests: origins on loopback addresses of their own (so that IP
rules can tell them apart), a client in 规则分流 with a rules file, the SOCKS5 requests whose
replies the tests read, and the service's relayed byte count, which tells a connection that went
through the service from one that did not."""
import http.server
import os
import re
import socket
import struct
import threading
import time

from e2e_harness import RUNNING, TIME_FACTOR, check, free_port

DIRECT_ADDRESS = "127.0.0.1"  # the rules send it direct
PROXIED_ADDRESS = "127.0.0.2"  # it reaches no rule but MATCH,PROXY
REJECTED_ADDRESS = "127.0.0.3"  # the rules reject it
BASE_RULES = (f"IP-CIDR,{DIRECT_ADDRESS}/32,DIRECT\n"
              f"IP-CIDR,{REJECTED_ADDRESS}/32,REJECT\n"
              "MATCH,PROXY\n")
WAIT = 20  # seconds any one exchange or wait may take

SOCKS_SUCCEEDED = 0
SOCKS_NOT_ALLOWED = 2


class Origin:
    """An HTTP/1.1 origin with keep-alive on `address`: GET /N answers N bytes that start with
    the origin's marker; it counts the connections it accepted. GET /N?close answers as kept
    alive and then closes the connection, as an origin does with one that stays idle."""

    def __init__(self, address):
        self.marker = f"origin-{address}-{os.urandom(4).hex()}"
        self.connections = 0
        self.closed_idle = threading.Event()
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                super().setup()
                with lock:
                    origin.connections += 1

            def do_GET(self):
                path, _, query = self.path.partition("?")
                size_text = path.strip("/") or "0"
                if not size_text.isdigit():  # a browser's favicon
                    self.send_error(404)
                    return
                size = int(size_text)
                body = (origin.marker + " " + "x" * size).encode()[:max(size, len(origin.marker))]
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                if query == "close":  # kept alive, then closed as an idle origin does
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
                    self.close_connection = True
                    origin.closed_idle.set()

            def log_message(self, *args):
                pass

        lock = threading.Lock()
        self.httpd = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.httpd.daemon_threads = True
        self.address = address
        self.port = self.httpd.server_address[1]
        self.url = f"http://{address}:{self.port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class UdpEcho:
    """Sends every datagram back to where it came from."""

    def __init__(self, address):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, 0))
        self.address = address
        self.port = self.socket.getsockname()[1]
        threading.Thread(target=self._echo, daemon=True).start()

    def _echo(self):
        while True:
            try:
                data, sender = self.socket.recvfrom(65535)
                self.socket.sendto(data, sender)
            except OSError:
                return


def relayed_bytes(server):
    """Every byte the service has relayed for its sessions, both ways."""
    text = server.admin("sessions").stdout
    return sum(int(a) + int(b) for a, b in re.findall(r"bytes in (\d+) out (\d+)", text))


def wait_relayed(server, at_least):
    """The service's relayed count once it has reached `at_least`; it is updated as relays end."""
    deadline = time.monotonic() + WAIT * TIME_FACTOR
    while True:
        count = relayed_bytes(server)
        if count >= at_least:
            return count
        check(time.monotonic() < deadline,
              f"the service relayed {count} bytes, not the {at_least} expected")
        time.sleep(0.1)


class RoutingClient:
    """A service that relays to loopback and a running client in 规则分流 with `rules` in its
    folder's rules.txt (LAN direct off, so that loopback meets the rules)."""

    def __init__(self, scenario, rules=BASE_RULES, route_options=(), wrapper=()):
        self.server = scenario.server(extra=["--allow-private"])
        self.folder = scenario.folder()
        self.socks_port, self.http_port = free_port(), free_port()
        scenario.prepare_client(self.folder, self.server.list_port, socks_port=self.socks_port,
                                http_port=self.http_port)
        done = scenario.cli(self.folder, "route", "--mode", "rules", "--lan-direct", "off",
                            *route_options)
        check(done.returncode == 0, f"halyard-cli route refused: {done.stdout}")
        self.rules_path = os.path.join(self.folder, "rules.txt")
        self.write_rules(rules)
        self.client = scenario.client(self.folder, wrapper=wrapper)
        self.client.wait_for("^" + RUNNING + "demo$", WAIT)
        self.client.wait_for(r"routing: .*rules\.txt read", WAIT)

    def write_rules(self, text):
        with open(self.rules_path + ".new", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(self.rules_path + ".new", self.rules_path)


def socks5_request(socks_port, command, host, port):
    """A SOCKS5 request for `host` (an IPv4 address or a name) and the reply's code; the
    connection is open past the reply."""
    s = socket.create_connection(("127.0.0.1", socks_port), timeout=WAIT * TIME_FACTOR)
    s.sendall(b"\x05\x01\x00")
    check(s.recv(2) == b"\x05\x00", "SOCKS5 greeting refused")
    try:
        target = b"\x01" + socket.inet_aton(host)
    except OSError:
        target = b"\x03" + bytes([len(host)]) + host.encode()
    s.sendall(bytes([5, command, 0]) + target + struct.pack(">H", port))
    reply = b""
    while len(reply) < 10:
        piece = s.recv(10 - len(reply))
        check(piece, f"SOCKS5 reply cut off: {reply!r}")
        reply += piece
    return s, reply


def socks5_reply_code(socks_port, host, port):
    s, reply = socks5_request(socks_port, 1, host, port)
    s.close()
    return reply[1]


def read_response(stream):
    """One HTTP/1.1 response with a Content-Length from a buffered reader: (status, body)."""
    status_line = stream.readline()
    check(status_line, "the connection ended before a response")
    status = int(status_line.split()[1])
    length = 0
    while True:
        line = stream.readline()
        check(line, "the connection ended in a response head")
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.decode("latin-1").partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    return status, stream.read(length)


def http_get(http_port, url, method="GET"):
    """One request through the HTTP port on a connection of its own: (status, body)."""
    with socket.create_connection(("127.0.0.1", http_port), timeout=WAIT * TIME_FACTOR) as s:
        host = url.split("/")[2] if "//" in url else url
        s.sendall(f"{method} {url} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
        return read_response(s.makefile("rb"))


def fetch_through_socks(socks_port, origin, size):
    """GET /size from `origin` through the SOCKS5 port; the body."""
    s, reply = socks5_request(socks_port, 1, origin.address, origin.port)
    with s:
        check(reply[1] == SOCKS_SUCCEEDED, f"SOCKS5 CONNECT to {origin.url} got reply {reply[1]}")
        s.sendall(f"GET /{size} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        status, body = read_response(s.makefile("rb"))
        check(status == 200, f"{origin.url} answered {status} through the SOCKS5 port")
        return body
