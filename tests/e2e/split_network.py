"""A client cut off from its server at the IP level: the client's own network namespace, joined
to this one (where the server runs) by a veth pair; blackhole routes cut the path. Needs root."""
import os
import subprocess
import time

from e2e_harness import Failure, free_port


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

    def prepare_client(self, scenario):
        """A server on this end of the pair and a client folder that logs in to it with
        auto_conn on; returns the folder and the client's HTTP port."""
        control_port = free_port()
        servers = scenario.write("servers.txt",
                                 f"1 cut e2e {self.server_address} {control_port}|;")
        server = scenario.server(control_port, extra=["--control-address", self.server_address,
                                                      "--server-list", servers,
                                                      "--allow-private"])
        folder = scenario.folder("client")
        http_port = free_port()
        scenario.prepare_client(folder, server.list_port, http_port=http_port, auto_conn=True)
        return folder, http_port


def namespaces_unavailable():
    if os.geteuid() != 0:
        return "network namespaces need root"
    probe = f"hyprobe{os.getpid()}"
    done = ip("netns", "add", probe, check_status=False)
    if done.returncode != 0:
        return "network namespaces cannot be made here: " + done.stderr.strip()
    ip("netns", "del", probe, check_status=False)
    return None


def through_http_port(network, http_port, url):
    """curl, from inside the client's namespace, through the client's HTTP port."""
    return subprocess.run([*network.in_client_namespace(), "curl", "--silent", "--fail",
                           "--max-time", "2", "--noproxy", "", "--proxy",
                           f"http://127.0.0.1:{http_port}", url],
                          capture_output=True, text=True, timeout=10)


def fetch_page(network, http_port, site):
    """One page through the client's HTTP port."""
    done = through_http_port(network, http_port, site.url + "/index.html")
    return done.returncode == 0 and site.marker in done.stdout


def port_closed(network, http_port, site):
    """The client's HTTP port refuses connections: its session has ended."""
    return through_http_port(network, http_port, site.url + "/index.html").returncode == 7


def page_after(network, http_port, site, limit):
    """Seconds until a page goes through, trying until `limit`; None when none did."""
    started = time.monotonic()
    while time.monotonic() - started < limit:
        if fetch_page(network, http_port, site):
            return time.monotonic() - started
        time.sleep(0.2)
    return None
