"""A session whose path dies at the IP level: the client runs in a network namespace of its own,
joined to the server's by a veth pair, and the path is cut with a blackhole route.

- Cut where the client's netlink sees it (its own namespace): the route change is a network
  change, the session check finds the session dead and the client logs in again as soon as the
  path is back; a page goes through within 5 s of the restore.
- Cut where the client sees nothing (the server's namespace): TCP keepalive ends the silent
  session by itself; a page goes through within 45 s of the restore.

Needs root for namespaces; skips with the reason where they cannot be made."""
import os
import subprocess
import sys
import time

from e2e_harness import (DROPPED, RUNNING, SKIP, Failure, WebSite, check, free_port, run_cases)

PAGE_AFTER_SIGNAL = 5.0
PAGE_WITHOUT_SIGNAL = 45.0


def ip(*args, check_status=True):
    done = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=10)
    if check_status and done.returncode != 0:
        raise Failure(f"ip {' '.join(args)}: {done.stderr.strip()}")
    return done


class SplitNetwork:
    """A namespace for the client, joined to this one (the server's) by a veth pair on a /30 of
    its own; removed again, with any blackhole route, when the case ends."""

    def __init__(self, tag):
        pid = os.getpid()
        self.namespace = f"hyres{pid}{tag}"
        self.host_link = f"hyh{pid % 100000}{tag}"
        self.client_link = f"hyc{pid % 100000}{tag}"
        base = 4 * (pid % 16000) + (2048 if tag == "b" else 0)
        prefix = f"10.{200 + base // 65536 % 50}.{base // 256 % 256}"
        self.server_address = f"{prefix}.{base % 256 + 1}"
        self.client_address = f"{prefix}.{base % 256 + 2}"
        self.blackholes = []

    def __enter__(self):
        ip("netns", "add", self.namespace)
        try:
            # No IPv6 addresses coming up by themselves a moment later: every route or address
            # change the client sees is the test's own.
            subprocess.run(["ip", "netns", "exec", self.namespace, "sysctl", "-qw",
                            "net.ipv6.conf.all.disable_ipv6=1",
                            "net.ipv6.conf.default.disable_ipv6=1"],
                           capture_output=True, timeout=10, check=True)
            ip("link", "add", self.host_link, "type", "veth", "peer", "name", self.client_link,
               "netns", self.namespace)
            ip("addr", "add", self.server_address + "/30", "dev", self.host_link)
            ip("link", "set", self.host_link, "up")
            ip("-n", self.namespace, "addr", "add", self.client_address + "/30", "dev",
               self.client_link)
            ip("-n", self.namespace, "link", "set", self.client_link, "up")
            ip("-n", self.namespace, "link", "set", "lo", "up")
        except (Failure, subprocess.CalledProcessError):
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for where, address in self.blackholes:
            ip(*where, "route", "del", "blackhole", address, check_status=False)
        ip("link", "del", self.host_link, check_status=False)
        ip("netns", "del", self.namespace, check_status=False)
        return False

    def cut(self, on_client_side):
        """A blackhole route to the other end: in the client's namespace or in this one."""
        if on_client_side:
            where, address = ("-n", self.namespace), self.server_address
        else:
            where, address = (), self.client_address
        ip(*where, "route", "add", "blackhole", address)
        self.blackholes.append((where, address))

    def restore(self):
        where, address = self.blackholes.pop()
        ip(*where, "route", "del", "blackhole", address)

    def in_client_namespace(self):
        return ("ip", "netns", "exec", self.namespace)


def namespaces_unavailable():
    if os.geteuid() != 0:
        return "network namespaces need root"
    probe = f"hyprobe{os.getpid()}"
    done = ip("netns", "add", probe, check_status=False)
    if done.returncode != 0:
        return "network namespaces cannot be made here: " + done.stderr.strip()
    ip("netns", "del", probe, check_status=False)
    return None


def fetch_page(network, http_port, site):
    """One page through the client's HTTP port, from inside the client's namespace."""
    done = subprocess.run([*network.in_client_namespace(), "curl", "--silent", "--fail",
                           "--max-time", "2", "--noproxy", "", "--proxy",
                           f"http://127.0.0.1:{http_port}", site.url + "/index.html"],
                          capture_output=True, text=True, timeout=10)
    return done.returncode == 0 and site.marker in done.stdout


def page_after(network, http_port, site, limit):
    """Seconds until a page goes through, trying until `limit`; None when none did."""
    started = time.monotonic()
    while time.monotonic() - started < limit:
        if fetch_page(network, http_port, site):
            return time.monotonic() - started
        time.sleep(0.2)
    return None


def run_client(scenario, network, tag):
    site = WebSite(scenario.folder("site"))
    control_port = free_port()
    servers = scenario.write("servers.txt",
                             f"1 cut e2e {network.server_address} {control_port}|;")
    server = scenario.server(control_port, extra=["--control-address", network.server_address,
                                         "--server-list", servers, "--allow-private"])
    folder = scenario.folder("client")
    http_port = free_port()
    scenario.prepare_client(folder, server.list_port, http_port=http_port,
                            auto_conn=True)
    client = scenario.client(folder, wrapper=network.in_client_namespace())
    client.wait_for("^" + RUNNING + "demo$")
    check(fetch_page(network, http_port, site), f"{tag}: no page through the running session")
    return client, site, http_port


def cut_seen_by_the_client(scenario):
    with SplitNetwork("a") as network:
        client, site, http_port = run_client(scenario, network, "seen cut")
        up = len(client.output.lines)
        network.cut(on_client_side=True)
        # The route change is the signal: the check finds the session dead well before any
        # heartbeat or keepalive would.
        client.wait_for("^log: 接收心跳包响应超时，连接断开", timeout=8, start=up)
        dropped = client.wait_for("^" + DROPPED, timeout=5, start=up)
        time.sleep(2)  # attempts against the cut path fail meanwhile
        check(not fetch_page(network, http_port, site), "a page went through the cut path")
        network.restore()
        took = page_after(network, http_port, site, PAGE_AFTER_SIGNAL)
        check(took is not None,
              f"no page within {PAGE_AFTER_SIGNAL} s of the restore:\n" + client.output.text())
        print(f"seen cut: page {took:.1f} s after the restore", flush=True)
        check(any(line.startswith(RUNNING) for line in client.output.lines[dropped:]),
              "the client did not log in again")
        check(client.stop() == 0, "the client did not end with 0")


def cut_unseen_by_the_client(scenario):
    with SplitNetwork("b") as network:
        client, site, http_port = run_client(scenario, network, "unseen cut")
        up = len(client.output.lines)
        network.cut(on_client_side=False)
        # Nothing tells the client: keepalive with the short test limit ends the session, long
        # before the heartbeat limit or the receive wait would.
        client.wait_for("^" + DROPPED, timeout=20, start=up)
        check(not any("接收心跳包响应超时" in line for line in client.output.lines[up:]),
              "the session was checked although nothing signalled a change")
        network.restore()
        took = page_after(network, http_port, site, PAGE_WITHOUT_SIGNAL)
        check(took is not None,
              f"no page within {PAGE_WITHOUT_SIGNAL} s of the restore:\n" + client.output.text())
        print(f"unseen cut: page {took:.1f} s after the restore", flush=True)
        check(client.stop() == 0, "the client did not end with 0")


if __name__ == "__main__":
    reason = namespaces_unavailable()
    if reason:
        print(f"skipped: {reason}", flush=True)
        sys.exit(SKIP)
    cases = [cut_seen_by_the_client, cut_unseen_by_the_client]
    only = os.environ.get("HALYARD_CASE")
    run_cases(*[case for case in cases if not only or case.__name__ == only])
