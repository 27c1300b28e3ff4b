"""The service never reaches its own host: without --allow-private a listener on an address of
the host's own (not loopback, in no refused range) is not reached by HTTP GET, HTTP CONNECT,
SOCKS5 by address or SOCKS5 by a name that resolves to it; an address the host gains while the
service runs is refused as soon as the service has seen it; with --allow-private the same
listener is reached all four ways.

Everything runs in a network namespace the test makes: the address goes on that namespace's
`lo`, the name into its own hosts file (/etc/netns/NAME/hosts, which `ip netns exec` puts in
place of /etc/hosts). Needs root; skips with the reason where namespaces cannot be made."""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

from e2e_harness import RUNNING, SKIP, Failure, check, free_port, run_cases
from split_network import ip, namespaces_unavailable

OWN_ADDRESS = "192.0.2.10"  # the host's own address, given at start
LATER_ADDRESS = "203.0.113.7"  # an address the host gains while the service runs
OWN_NAME = "own-host.test"
INSIDE = "HALYARD_OWN_HOST_INSIDE"
SEEN_WITHIN = 10.0  # seconds for the service to see a new address


class Listener:
    """A web server on 0.0.0.0 that counts the connections it accepted."""

    def __init__(self):
        self.marker = "own-host-" + os.urandom(6).hex()
        self.accepted = 0
        self._lock = threading.Lock()
        self._socket = socket.create_server(("0.0.0.0", 0))
        self.port = self._socket.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def count(self):
        with self._lock:
            return self.accepted

    def _accept(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            with self._lock:
                self.accepted += 1
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with connection:
            connection.settimeout(5)
            head = b""
            try:
                while b"\r\n\r\n" not in head:
                    piece = connection.recv(4096)
                    if not piece:
                        return
                    head += piece
                body = self.marker.encode()
                connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: "
                                   + str(len(body)).encode() + b"\r\n\r\n" + body)
            except OSError:
                pass


def ways(http_port, socks_port, address):
    """The four ways to ask the service for `address` (or the name), as curl options and URL."""
    http_proxy = ["--proxy", f"http://127.0.0.1:{http_port}"]
    socks = f"127.0.0.1:{socks_port}"
    return {
        "HTTP GET": [*http_proxy, f"http://{address}:{{port}}/"],
        "HTTP CONNECT": [*http_proxy, "--proxytunnel", f"http://{address}:{{port}}/"],
        "SOCKS5 by address": ["--socks5", socks, f"http://{address}:{{port}}/"],
        "SOCKS5 by name": ["--socks5-hostname", socks, f"http://{OWN_NAME}:{{port}}/"],
    }


def reached(listener, way):
    """Asks through `way`; whether the listener accepted a connection or its page came back.
    curl has returned before the count is read, and the service connects before it answers:
    a refused request leaves the count as it was."""
    before = listener.count()
    *options, url = way
    done = subprocess.run(["curl", "--silent", "--max-time", "10", "--noproxy", "", *options,
                           url.format(port=listener.port)],
                          capture_output=True, text=True, timeout=20)
    return listener.count() != before or listener.marker in done.stdout


def running_client(scenario, extra):
    server = scenario.server(extra=extra)
    http_port, socks_port = free_port(), free_port()
    folder = scenario.folder("client")
    scenario.prepare_client(folder, server.list_port, socks_port=socks_port, http_port=http_port)
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")
    return http_port, socks_port


def own_host_refused(scenario):
    listener = Listener()
    http_port, socks_port = running_client(scenario, extra=[])
    for name, way in ways(http_port, socks_port, OWN_ADDRESS).items():
        check(not reached(listener, way), f"{name} reached the host's own listener")
    ip("addr", "add", LATER_ADDRESS + "/32", "dev", "lo")
    try:
        later = ways(http_port, socks_port, LATER_ADDRESS)["SOCKS5 by address"]
        started = time.monotonic()
        while reached(listener, later):
            check(time.monotonic() - started < SEEN_WITHIN,
                  f"{LATER_ADDRESS} still reached {SEEN_WITHIN} s after it was added")
            time.sleep(0.1)
    finally:
        ip("addr", "del", LATER_ADDRESS + "/32", "dev", "lo", check_status=False)


def own_host_reached_when_allowed(scenario):
    listener = Listener()
    http_port, socks_port = running_client(scenario, extra=["--allow-private"])
    for name, way in ways(http_port, socks_port, OWN_ADDRESS).items():
        check(reached(listener, way), f"{name} did not reach the listener with --allow-private")


def in_own_namespace():
    """Makes the namespace, runs this script again inside it and removes it all again."""
    namespace = f"hyown{os.getpid()}"
    etc = os.path.join("/etc/netns", namespace)
    made_parent = not os.path.isdir("/etc/netns")
    ip("netns", "add", namespace)
    try:
        ip("-n", namespace, "link", "set", "lo", "up")
        ip("-n", namespace, "addr", "add", OWN_ADDRESS + "/32", "dev", "lo")
        os.makedirs(etc)
        with open(os.path.join(etc, "hosts"), "w") as hosts:
            hosts.write(f"127.0.0.1 localhost\n{OWN_ADDRESS} {OWN_NAME}\n")
        env = dict(os.environ, **{INSIDE: "1"})
        return subprocess.run(["ip", "netns", "exec", namespace, sys.executable, "-B",
                               os.path.abspath(__file__)], env=env, timeout=170).returncode
    finally:
        shutil.rmtree(etc, ignore_errors=True)
        if made_parent:
            try:
                os.rmdir("/etc/netns")
            except OSError:
                pass
        ip("netns", "del", namespace, check_status=False)


if __name__ == "__main__":
    if os.environ.get(INSIDE):
        run_cases(own_host_refused, own_host_reached_when_allowed)
    reason = namespaces_unavailable()
    if reason:
        print(f"skipped: {reason}", flush=True)
        sys.exit(SKIP)
    try:
        sys.exit(in_own_namespace())
    except (Failure, OSError) as error:
        print(f"FAILED to make the namespace: {error}", flush=True)
        sys.exit(1)
