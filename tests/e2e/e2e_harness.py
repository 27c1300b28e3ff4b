"""Whole-program test fixture: halyard-server and halyard-cli as real processes on loopback.

Every test runs in a fresh temporary folder with its own configuration home, admin socket and
ephemeral ports, ends only the processes it started and bounds every wait.
"""
import functools
import hashlib
import http.server
import os
import re
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_ports import free_port  # noqa: E402,F401  (the tests take it from here)

CLI = os.path.abspath(os.environ["HALYARD_CLI"])
SERVER = os.path.abspath(os.environ["HALYARD_SERVER"])
SKIP = 77  # ctest's skip status for these tests

# Every client packet: a 120-byte header, then a complemented 23-byte block (command, length)
# and the complemented payload.
REQUEST_HEADER = 120
BLOCK = 23
CONTROL_COMMAND = 4
LOGOUT = bytes([2, 7])

RUNNING = "status:  服务启动,登录账号:"
DROPPED = "status:  服务异常停止 "
STOPPED = "status:  服务停止"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class LineReader:
    """Collects a process's output lines on a thread of its own; waits are bounded."""

    def __init__(self, stream):
        self.lines = []
        self._changed = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self._changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._closed = True
            self._changed.notify_all()

    def wait_for(self, pattern, timeout, start=0):
        """Index of the first line at or after `start` that matches `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for index in range(start, len(self.lines)):
                    if regex.search(self.lines[index]):
                        return index
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    raise Failure(f"no line matching {pattern!r} within {timeout} s; output:\n"
                                  + "\n".join(self.lines))
                self._changed.wait(left)

    def wait_closed(self, timeout):
        self._thread.join(timeout)
        return not self._thread.is_alive()

    def text(self):
        with self._changed:
            return "\n".join(self.lines)


class ControlTap:
    """A loopback TCP forwarder in front of the server's control port that watches the client's
    control packets, so a test can see the logout on the wire."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.logouts = 0
        self.logged_out = threading.Event()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._running = True
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self._running = False
        self._listener.close()

    def _accept(self):
        while self._running:
            try:
                client, _ = self._listener.accept()
            except (socket.timeout, OSError):
                continue
            try:
                server = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=2)
            except OSError:
                client.close()  # the server is down: the client sees a refused connection
                continue
            threading.Thread(target=self._pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, False), daemon=True).start()

    def _pump(self, source, sink, from_client):
        pending = b""
        watching = from_client
        source.settimeout(None)
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
                if watching:
                    pending += data
                    pending, watching = self._watch(pending)
        except OSError:
            pass
        for end in (sink, source):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        source.close()

    def _watch(self, pending):
        while len(pending) >= REQUEST_HEADER + BLOCK:
            block = bytes(b ^ 0xFF for b in pending[REQUEST_HEADER:REQUEST_HEADER + BLOCK])
            command, length = block[0], (block[1] << 8) | block[2]
            end = REQUEST_HEADER + BLOCK + length
            if command != CONTROL_COMMAND:
                return b"", False  # a relay connection: only forwarded
            if len(pending) < end:
                break
            payload = bytes(b ^ 0xFF for b in pending[REQUEST_HEADER + BLOCK:end])
            if payload == LOGOUT:
                with self._lock:
                    self.logouts += 1
                self.logged_out.set()
            pending = pending[end:]
        return pending, True


class Server:
    def __init__(self, scenario, control_port, list_port, extra, admin_name="admin.sock"):
        self.admin_socket = os.path.join(scenario.runtime, admin_name)
        args = [SERVER, "--control-port", str(control_port), "--list-port", str(list_port),
                "--admin-socket", self.admin_socket] + extra
        self.process = scenario.spawn(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = LineReader(self.process.stdout)
        self.output.wait_for(r"admin socket|no admin socket", 10)
        self.control_port = int(re.search(r"control port [\d.]+:(\d+)", self.output.text())[1])
        self.list_port = int(re.search(r"list port [\d.]+:(\d+)", self.output.text())[1])

    def admin(self, *words):
        return subprocess.run([SERVER, "--admin-socket", self.admin_socket, *words],
                              capture_output=True, text=True, timeout=10)

    def kill(self):
        self.process.kill()
        self.process.wait(10)


class Client:
    def __init__(self, scenario, folder, wrapper=(), args=()):
        """`wrapper`: a command that runs the client (it must exec it, e.g. prlimit); `args`:
        the client's own options."""
        self.process = scenario.spawn([*wrapper, CLI, "--folder", folder, *args],
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.output = LineReader(self.process.stdout)

    def wait_for(self, pattern, timeout=15, start=0):
        return self.output.wait_for(pattern, timeout, start)

    def stop(self, sig=signal.SIGTERM, timeout=15):
        self.process.send_signal(sig)
        status = self.process.wait(timeout)
        self.output.wait_closed(5)
        return status


class Scenario:
    """One test's world: a temporary folder, the processes it started, and helpers."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="halyard-e2e-")
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        self.env = dict(os.environ)
        # A configuration home and a data folder of its own: nothing of the machine's user or
        # of an installed package reaches the clients.
        self.data = os.path.join(self.root, "data")
        os.mkdir(self.data)
        self.env.update(XDG_CONFIG_HOME=os.path.join(self.root, "config"), XDG_DATA_DIRS=self.data,
                        XDG_RUNTIME_DIR=self.runtime, HALYARD_TEST_TIMINGS="fast", LC_ALL="C.UTF-8")
        self._processes = []
        self._taps = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for process in self._processes:
            if process.poll() is None:
                process.kill()
                process.wait(10)
        for tap in self._taps:
            tap.close()
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    def spawn(self, args, env=None, **kwargs):
        process = subprocess.Popen(args, env=env or self.env, **kwargs)
        self._processes.append(process)
        return process

    def server(self, control_port=0, list_port=None, extra=(), admin_name="admin.sock"):
        """`admin_name`: the admin socket's name in the runtime folder, one per server."""
        return Server(self, control_port, list_port or free_port(), list(extra), admin_name)

    def tapped_server(self):
        """A service whose list names one server: a tap in front of its control port."""
        control_port = free_port()
        tap = self.tap(control_port)
        server = self.server(control_port, extra=[
            "--server-list", self.served_list([(1, "tapped", tap.port)])])
        return server, tap

    def tap(self, upstream_port):
        tap = ControlTap(upstream_port)
        self._taps.append(tap)
        return tap

    def folder(self, name="client"):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def cli(self, folder, *args, stdin_text=None, timeout=30):
        return subprocess.run([CLI, "--folder", folder, *args], env=self.env, input=stdin_text,
                              capture_output=True, text=True, timeout=timeout)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def prepare_client(self, folder, list_port, account="demo", password="demo",
                       socks_port=None, http_port=None, auto_conn=True):
        """Points the folder at the list server, fetches the list through the client's own
        download and stores the account (password remembered) and the local ports."""
        steps = [
            (["list-server", "127.0.0.1", str(list_port)], None),
            (["servers", "--refresh"], None),
            (["account", account, "--password-stdin", "--remember-password", "on",
              "--auto-conn", "on" if auto_conn else "off"], password + "\n"),
            (["network", "--socks-port", str(socks_port or free_port()),
              "--http-port", str(http_port or free_port())], None),
        ]
        open(os.path.join(folder, "server.dat"), "ab").close()  # the download replaces a file
        for args, stdin_text in steps:
            done = self.cli(folder, *args, stdin_text=stdin_text)
            check(done.returncode == 0, f"halyard-cli {' '.join(args)} failed: {done.stdout}")

    def client(self, folder, wrapper=(), args=()):
        return Client(self, folder, wrapper, args)

    def served_list(self, records):
        """A server list file for `halyard-server --server-list`."""
        return self.write("servers.txt", "".join(
            f"{number} {name} e2e 127.0.0.1 {port}|;" for number, name, port in records))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class WebSite:
    """A local site: a page with a marker and a megabyte of random bytes."""

    def __init__(self, root):
        self.marker = "halyard-" + secrets.token_hex(8)
        self.blob = secrets.token_bytes(1 << 20)
        with open(os.path.join(root, "index.html"), "w") as f:
            f.write(f"<html><body><p id='marker'>{self.marker}</p></body></html>")
        with open(os.path.join(root, "blob.bin"), "wb") as f:
            f.write(self.blob)
        handler = functools.partial(QuietHandler, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def socks5_connect(socks_port, port, timeout):
    """A connection through the SOCKS5 port to 127.0.0.1:`port`, past the CONNECT reply."""
    s = socket.create_connection(("127.0.0.1", socks_port), timeout=timeout)
    s.sendall(b"\x05\x01\x00")
    check(s.recv(2) == b"\x05\x00", "SOCKS5 greeting refused")
    name = b"127.0.0.1"
    s.sendall(b"\x05\x01\x00\x03" + bytes([len(name)]) + name + struct.pack(">H", port))
    reply = b""
    while len(reply) < 10:
        piece = s.recv(10 - len(reply))
        check(piece, "SOCKS5 reply cut off")
        reply += piece
    check(reply[1] == 0, f"SOCKS5 CONNECT refused: {reply!r}")
    return s


def run(test):
    """Runs `test(scenario)`; prints the outcome and exits with the process status."""
    try:
        with Scenario() as scenario:
            test(scenario)
    except Failure as failure:
        print(f"FAILED: {failure}", flush=True)
        sys.exit(1)
    print("passed", flush=True)
    sys.exit(0)


def run_cases(*cases):
    """Runs each `case(scenario)` in a scenario of its own, prints each outcome and exits with
    the process status: failed when any case failed."""
    failed = False
    for case in cases:
        try:
            with Scenario() as scenario:
                case(scenario)
            print(f"{case.__name__}: passed", flush=True)
        except Failure as failure:
            print(f"FAILED in {case.__name__}: {failure}", flush=True)
            failed = True
    sys.exit(1 if failed else 0)
