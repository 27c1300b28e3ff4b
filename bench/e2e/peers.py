"""Starts the processes of the end-to-end benchmark on loopback and ends them again.

Every process is started here, remembered by its id and ended by that id only.
"""
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
import loopback_ports  # noqa: E402

LOOPBACK = loopback_ports.LOOPBACK
BENCH_ACCOUNT = "bench"
BENCH_PASSWORD = "bench"
DIRECT_ACCOUNT = "benchdirect"
SS_METHOD = "chacha20-ietf-poly1305"


class StartError(RuntimeError):
    pass


class Processes:
    """The processes this run started, ended in reverse order by their own ids."""

    def __init__(self, logs):
        self.logs = logs
        self.started = []  # (name, Popen, log file)

    def start(self, name, argv, cwd=None, stdin=subprocess.DEVNULL):
        log = open(os.path.join(self.logs, name + ".log"), "wb")
        proc = subprocess.Popen(argv, cwd=cwd, stdin=stdin, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        self.started.append((name, proc, log))
        return proc

    def log_path(self, name):
        return os.path.join(self.logs, name + ".log")

    def stop_all(self):
        for name, proc, log in reversed(self.started):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=5)
            log.close()
        self.started.clear()


def free_port():
    """A port that is free for TCP and UDP on loopback right now."""
    try:
        return loopback_ports.free_port(udp_too=True)
    except OSError as error:
        raise StartError(str(error)) from error


def wait_until(check, limit, proc, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if check():
            return
        if proc is not None and proc.poll() is not None:
            raise StartError(f"{what}: the process ended with {proc.returncode}")
        time.sleep(0.05)
    raise StartError(f"{what}: not ready within {limit} s")


def tcp_open(port):
    try:
        with socket.create_connection((LOOPBACK, port), timeout=0.5):
            return True
    except OSError:
        return False


def log_has(path, text):
    try:
        with open(path, "rb") as log:
            return text.encode() in log.read()
    except OSError:
        return False


@dataclass
class Proxy:
    """One way to the origin: curl's proxy options and the processes that carry the bytes."""
    name: str            # key in the results
    label: str           # as the tables show it
    curl_proxy: list     # curl arguments that select the proxy
    pids: dict = field(default_factory=dict)  # role -> process id, for CPU time
    socks_port: int = 0  # a SOCKS5 port whose UDP ASSOCIATE is measured (0: none)
    probe: str = "direct"  # the way as loopback_peer's first-byte takes it
    # A reference relay chain, not a proxy: curl fetches from this port, which leads to the
    # origin; it takes part in the bulk rounds only.
    url_port: int = 0


@dataclass
class Origin:
    port: int
    pid: int


def start_origin(procs, peer):
    """The HTTP origin and the UDP echo; the echo's port."""
    port, echo = free_port(), free_port()
    proc = procs.start("origin", [peer, "origin", str(port)])
    wait_until(lambda: tcp_open(port), 10, proc, "origin")
    procs.start("udp-echo", [peer, "udp-echo", str(echo)])
    return Origin(port, proc.pid), echo


def start_halyard(procs, build, work):
    """halyard-server with private destinations allowed, and halyard-cli logged in to it from
    a folder prepared with the client's own commands."""
    server_bin = os.path.join(build, "server", "halyard-server")
    cli_bin = os.path.join(build, "cli", "halyard-cli")
    folder = os.path.join(work, "halyard-client")
    os.makedirs(folder, exist_ok=True)
    accounts = os.path.join(work, "accounts.txt")
    digest = hashlib.md5(BENCH_PASSWORD.encode()).hexdigest()
    with open(accounts, "w") as out:
        # 1024 connections: the 50-way test must not meet the account's limit. The client of
        # the direct way logs in as an account of its own.
        for account in (BENCH_ACCOUNT, DIRECT_ACCOUNT):
            out.write(f"{account} {digest} 2 1024 2099-12-31 1024\n")

    def cli(*args, stdin_text=None, check=True, where=folder):
        done = subprocess.run([cli_bin, "--folder", where, *args], input=stdin_text, text=True,
                              capture_output=True, timeout=30)
        if check and done.returncode != 0:
            raise StartError(f"halyard-cli {' '.join(args)}: {done.returncode}\n"
                             f"{done.stdout}{done.stderr}")
        return done.returncode == 0

    # Not every port survives config.ini's enciphered line format; the client refuses those,
    # so the list port is one it accepts.
    for _ in range(50):
        listing = free_port()
        if cli("list-server", LOOPBACK, str(listing), check=False):
            break
    else:
        raise StartError("halyard-cli list-server refused every port tried")
    control = free_port()
    server = procs.start("halyard-server", [
        server_bin, "serve", "--accounts", accounts, "--allow-private", "--no-admin",
        "--control-address", LOOPBACK, "--control-port", str(control),
        "--list-address", LOOPBACK, "--list-port", str(listing)])
    wait_until(lambda: tcp_open(control) and tcp_open(listing), 15, server, "halyard-server")

    def start_client(name, where, account):
        """A client logged in from `where`, its SOCKS5 and HTTP ports."""
        socks, http = free_port(), free_port()
        open(os.path.join(where, "server.dat"), "w").close()  # refresh replaces a file
        cli("servers", "--refresh", where=where)
        cli("account", account, "--password-stdin", "--remember-password", "on",
            stdin_text=BENCH_PASSWORD + "\n", where=where)
        cli("network", "--local-ip", LOOPBACK, "--socks-port", str(socks),
            "--http-port", str(http), where=where)
        client = procs.start(name, [cli_bin, "--folder", where])
        logged_in = "服务启动,登录账号:" + account
        wait_until(lambda: log_has(procs.log_path(name), logged_in), 30, client,
                   f"{name} login")
        wait_until(lambda: tcp_open(socks) and tcp_open(http), 10, client, f"{name} ports")
        return client, socks, http

    client, socks, http = start_client("halyard-cli", folder, BENCH_ACCOUNT)
    # The direct way: a client in 规则分流 whose rules send everything direct, from its own
    # folder (the list server's address is copied with config.ini).
    direct_folder = os.path.join(work, "halyard-direct")
    os.makedirs(direct_folder, exist_ok=True)
    shutil.copy(os.path.join(folder, "config.ini"), direct_folder)
    with open(os.path.join(direct_folder, "rules.txt"), "w") as out:
        out.write("MATCH,DIRECT\n")
    cli("route", "--mode", "rules", "--lan-direct", "off", where=direct_folder)
    direct_client, direct_socks, _ = start_client("halyard-direct", direct_folder,
                                                  DIRECT_ACCOUNT)
    pids = {"client": client.pid, "server": server.pid}
    return [
        Proxy("halyard-direct", "Halyard SOCKS5, direct path", ["-x",
              f"socks5h://{LOOPBACK}:{direct_socks}"], {"client": direct_client.pid},
              direct_socks, f"socks5:{direct_socks}"),
        Proxy("halyard-socks", "Halyard SOCKS5", ["-x", f"socks5h://{LOOPBACK}:{socks}"],
              pids, socks, f"socks5:{socks}"),
        Proxy("halyard-http", "Halyard HTTP GET", ["-x", f"http://{LOOPBACK}:{http}"], pids,
              probe=f"http:{http}"),
        Proxy("halyard-connect", "Halyard HTTP CONNECT",
              ["-x", f"http://{LOOPBACK}:{http}", "--proxytunnel"], pids,
              probe=f"connect:{http}"),
    ]


def start_microsocks(procs):
    port = free_port()
    proc = procs.start("microsocks", ["microsocks", "-i", LOOPBACK, "-p", str(port)])
    wait_until(lambda: tcp_open(port), 10, proc, "microsocks")
    # microsocks has no UDP ASSOCIATE
    return [Proxy("microsocks", "microsocks", ["-x", f"socks5h://{LOOPBACK}:{port}"],
                  {"microsocks": proc.pid}, probe=f"socks5:{port}")]


def start_shadowsocks(procs, extra=()):
    """`extra`: further options of both programs (as -n, their descriptor limit)."""
    server_port, local_port = free_port(), free_port()
    password = "halyard-bench"
    server = procs.start("ss-server", [
        "ss-server", "-s", LOOPBACK, "-p", str(server_port), "-k", password, "-m", SS_METHOD,
        "-u", "--reuse-port", *extra])
    wait_until(lambda: tcp_open(server_port), 10, server, "ss-server")
    local = procs.start("ss-local", [
        "ss-local", "-s", LOOPBACK, "-p", str(server_port), "-b", LOOPBACK, "-l",
        str(local_port), "-k", password, "-m", SS_METHOD, "-u", *extra])
    wait_until(lambda: tcp_open(local_port), 10, local, "ss-local")
    return [Proxy("shadowsocks", "shadowsocks-libev", ["-x", f"socks5h://{LOOPBACK}:{local_port}"],
                  {"ss-local": local.pid, "ss-server": server.pid}, local_port,
                  f"socks5:{local_port}")]


def start_tinyproxy(procs, work):
    port = free_port()
    conf = os.path.join(work, "tinyproxy.conf")
    with open(conf, "w") as out:
        # No ConnectPort line: CONNECT may reach every port, the origin's too.
        out.write(f"User nobody\nGroup nogroup\nPort {port}\nListen {LOOPBACK}\n"
                  f"Timeout 600\nMaxClients 256\nAllow {LOOPBACK}\nLogLevel Error\n"
                  "DisableViaHeader Yes\n")
    proc = procs.start("tinyproxy", ["tinyproxy", "-d", "-c", conf])
    wait_until(lambda: tcp_open(port), 10, proc, "tinyproxy")
    pids = {"tinyproxy": proc.pid}
    return [
        Proxy("tinyproxy", "tinyproxy GET", ["-x", f"http://{LOOPBACK}:{port}"], pids,
              probe=f"http:{port}"),
        Proxy("tinyproxy-connect", "tinyproxy CONNECT",
              ["-x", f"http://{LOOPBACK}:{port}", "--proxytunnel"], pids,
              probe=f"connect:{port}"),
    ]


def start_plain_relays(procs, peer, origin):
    """The reference ways: one plain copying relay in front of the origin, the same relay moving
    the bytes with splice(2), and a chain of two copying relays (three TCP connections, two
    relaying processes, as Halyard's client and server)."""
    single, first, second = free_port(), free_port(), free_port()
    ways = []
    for name, port, target in (("relay-1", single, origin.port), ("relay-2b", second, origin.port),
                               ("relay-2a", first, second)):
        proc = procs.start(name, [peer, "relay", str(port), str(target)])
        wait_until(lambda p=port: tcp_open(p), 10, proc, name)
        ways.append(proc)
    one, chain_far, chain_near = ways
    spliced = free_port()
    splicing = procs.start("relay-splice", [peer, "splice-relay", str(spliced), str(origin.port)])
    wait_until(lambda: tcp_open(spliced), 10, splicing, "relay-splice")
    return [
        Proxy("relay-1", "one plain relay (reference)", ["--noproxy", "*"], {"relay": one.pid},
              url_port=single),
        Proxy("relay-splice", "one splicing relay (reference)", ["--noproxy", "*"],
              {"relay": splicing.pid}, url_port=spliced),
        Proxy("relay-2", "two plain relays (reference)", ["--noproxy", "*"],
              {"near": chain_near.pid, "far": chain_far.pid}, url_port=first),
    ]


def direct():
    return Proxy("direct", "direct", ["--noproxy", "*"])
