"""Which names the client looks up itself: with local lookup off, or past an IP rule marked
no-resolve, a name goes to the service unresolved and the client asks no resolver; with local
lookup on, a name whose address an IP rule sends direct is looked up and goes direct.

The test runs in a network and mount namespace of its own: a stub DNS server of the test's on
that namespace's loopback counts every query, and /etc/resolv.conf points there. The service
finds the test's names in the namespace's /etc/hosts; the client runs in a further mount
namespace whose /etc/hosts lacks them, so every name it resolves reaches the stub. Needs root;
skips with the reason where the namespaces cannot be made."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

from e2e_harness import SKIP, check, run_cases
from route_fixture import (DIRECT_ADDRESS, PROXIED_ADDRESS, Origin, RoutingClient,
                           fetch_through_socks, http_get, relayed_bytes, wait_relayed)

INSIDE = "HALYARD_ROUTE_NAMES_INSIDE"
DIRECT_NAME = "near.example.test"  # the stub answers DIRECT_ADDRESS for it
PROXIED_NAME = "far.example.test"  # the service's hosts file gives it PROXIED_ADDRESS
TTL = 60


class StubResolver:
    """A DNS server on 127.0.0.1:53 that answers A queries for its names, NXDOMAIN for the
    rest, and records every question it was asked."""

    def __init__(self, names):
        self.names = names
        self.questions = []
        self._lock = threading.Lock()
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 53))
        threading.Thread(target=self._serve, daemon=True).start()

    def asked(self):
        with self._lock:
            return list(self.questions)

    def _serve(self):
        while True:
            try:
                query, sender = self.socket.recvfrom(4096)
            except OSError:
                return
            answer = self._answer(query)
            if answer:
                self.socket.sendto(answer, sender)

    def _answer(self, query):
        if len(query) < 12:
            return None
        labels, at = [], 12
        while at < len(query) and query[at] != 0:
            labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
            at += 1 + query[at]
        if at + 5 > len(query):
            return None
        question_end = at + 5
        qtype = struct.unpack(">H", query[at + 1:at + 3])[0]
        name = ".".join(labels).lower()
        with self._lock:
            self.questions.append((name, qtype))
        address = self.names.get(name)
        header = query[:2] + struct.pack(">HHHHH", 0x8180 if address else 0x8183, 1,
                                         1 if address and qtype == 1 else 0, 0, 0)
        answer = header + query[12:question_end]
        if address and qtype == 1:
            answer += struct.pack(">HHHIH", 0xC00C, 1, 1, TTL, 4) + socket.inet_aton(address)
        elif address:  # the name has no record of that type
            answer = query[:2] + struct.pack(">HHHHH", 0x8180, 1, 0, 0, 0) + query[12:question_end]
        return answer


_stub = []


def world():
    """The stub (one for the process, its questions cleared) and the wrapper that gives the
    client a hosts file without the test's names."""
    if not _stub:
        # Were the client to look the proxied name up, the rules would send it direct.
        _stub.append(StubResolver({DIRECT_NAME: DIRECT_ADDRESS, PROXIED_NAME: PROXIED_ADDRESS}))
    stub = _stub[0]
    with stub._lock:
        stub.questions.clear()
    client_hosts = os.path.join(os.environ["HALYARD_ROUTE_NAMES_ETC"], "client_hosts")
    wrapper = ("unshare", "--mount", "--", "sh", "-c",
               f'mount --bind {client_hosts} /etc/hosts && exec "$@"', "sh")
    return stub, wrapper


def names_not_looked_up(scenario, rules, route_options):
    stub, wrapper = world()
    proxied = Origin(PROXIED_ADDRESS)
    routing = RoutingClient(scenario, rules, route_options, wrapper)
    before = relayed_bytes(routing.server)
    body = fetch_through_socks(routing.socks_port, NamedOrigin(proxied, PROXIED_NAME), 1000)
    check(body.startswith(proxied.marker.encode()), "the proxied answer differs")
    status, body = http_get(routing.http_port, f"http://{PROXIED_NAME}:{proxied.port}/1000")
    check(status == 200 and body.startswith(proxied.marker.encode()),
          f"HTTP GET by name through the proxy: {status}")
    wait_relayed(routing.server, before + 2000)
    check(stub.asked() == [], f"the client looked names up: {stub.asked()}")


def lookup_off(scenario):
    names_not_looked_up(scenario, "IP-CIDR,127.0.0.0/8,DIRECT\nMATCH,PROXY\n",
                        ("--local-lookup", "off"))


def no_resolve_rule(scenario):
    names_not_looked_up(scenario, "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve\nMATCH,PROXY\n",
                        ("--local-lookup", "on"))


def looked_up_and_direct(scenario):
    stub, wrapper = world()
    direct = Origin(DIRECT_ADDRESS)
    routing = RoutingClient(scenario, f"IP-CIDR,{DIRECT_ADDRESS}/32,DIRECT\nMATCH,PROXY\n",
                            ("--local-lookup", "on"), wrapper)
    before = relayed_bytes(routing.server)
    body = fetch_through_socks(routing.socks_port, NamedOrigin(direct, DIRECT_NAME), 1 << 20)
    check(body.startswith(direct.marker.encode()), "the direct answer differs")
    check(direct.connections == 1, f"the direct origin saw {direct.connections} connections")
    check((DIRECT_NAME, 1) in stub.asked(), f"the stub was not asked: {stub.asked()}")
    check(relayed_bytes(routing.server) < before + (1 << 20),
          "the service relayed the direct answer")


class NamedOrigin:
    """An origin asked for by name."""

    def __init__(self, origin, name):
        self.address, self.port, self.url = name, origin.port, f"http://{name}:{origin.port}"


def in_own_namespaces():
    """Runs this script again in a network and mount namespace of its own, with the hosts file
    and resolv.conf of the test bound over the machine's inside it only."""
    etc = tempfile.mkdtemp(prefix="halyard-route-names-")
    try:
        # The login names the client's own address, which it finds under the machine's name:
        # both hosts files hold it, as a machine's own usually does.
        own = f"127.0.0.1 localhost\n127.0.1.1 {socket.gethostname()}\n"
        with open(os.path.join(etc, "hosts"), "w") as f:
            f.write(f"{own}{PROXIED_ADDRESS} {PROXIED_NAME}\n{DIRECT_ADDRESS} {DIRECT_NAME}\n")
        with open(os.path.join(etc, "client_hosts"), "w") as f:
            f.write(own)
        with open(os.path.join(etc, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions attempts:2 timeout:1\n")
        script = (f"ip link set lo up && mount --bind {etc}/hosts /etc/hosts && "
                  f"mount --bind {etc}/resolv.conf /etc/resolv.conf && "
                  f'exec "$@"')
        env = dict(os.environ, **{INSIDE: "1", "HALYARD_ROUTE_NAMES_ETC": etc})
        return subprocess.run(["unshare", "--net", "--mount", "--", "sh", "-c", script, "sh",
                               sys.executable, "-B", os.path.abspath(__file__)],
                              env=env, timeout=170).returncode
    finally:
        shutil.rmtree(etc, ignore_errors=True)


def namespaces_unavailable():
    if os.geteuid() != 0:
        return "network and mount namespaces need root"
    done = subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True,
                          text=True, timeout=10)
    if done.returncode != 0:
        return "namespaces cannot be made here: " + done.stderr.strip()
    return None


if __name__ == "__main__":
    if os.environ.get(INSIDE):
        run_cases(lookup_off, no_resolve_rule, looked_up_and_direct)
    reason = namespaces_unavailable()
    if reason:
        print(f"skipped: {reason}", flush=True)
        sys.exit(SKIP)
    sys.exit(in_own_namespaces())
