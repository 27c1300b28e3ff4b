"""The usage history of the headless client against the reference service: the day's totals
through the tunnel and direct equal the bytes the test's own origins counted; a client killed
with SIGKILL in the middle loses at most its last batch and the file stays whole; a damaged
usage.sqlite3 is kept aside with a run-log line and a new one started; two clients on two
folders each keep their own."""
import os
import re
import signal
import socket
import threading

from e2e_harness import RUNNING, check, md5, run_cases, socks5_connect

ALLOW_PRIVATE = "--allow-private"
DEADLINE = 20  # seconds any one exchange may take
BATCH_WAIT = 30  # seconds for the history to catch up: the writer is at most 5 s behind
# Routed in rules mode: the direct origin listens on a second loopback address.
RULES = "IP-CIDR,127.0.0.2/32,DIRECT\nMATCH,PROXY\n"


class Origin:
    """A loopback server that reads `up` bytes of each connection, answers `down` bytes and
    counts both."""

    def __init__(self, address, up, down):
        self.listener = socket.create_server((address, 0))
        self.port = self.listener.getsockname()[1]
        self.up, self.down = up, down
        self.received = self.sent = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        with connection:
            connection.settimeout(DEADLINE)
            got = 0
            while got < self.up:
                piece = connection.recv(65536)
                if not piece:
                    break
                got += len(piece)
            connection.sendall(os.urandom(self.down))
            with self.lock:
                self.received += got
                self.sent += self.down


def exchange(connection, origin):
    """Sends the origin's `up` bytes and reads its whole answer."""
    with connection:
        connection.settimeout(DEADLINE)
        connection.sendall(os.urandom(origin.up))
        got = 0
        while got < origin.down:
            piece = connection.recv(65536)
            check(piece, "the answer was cut off")
            got += len(piece)


def http_connect(http_port, address, port):
    s = socket.create_connection(("127.0.0.1", http_port), timeout=DEADLINE)
    s.sendall(f"CONNECT {address}:{port} HTTP/1.1\r\nHost: {address}:{port}\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        piece = s.recv(1)
        check(piece, "CONNECT answer cut off")
        head += piece
    check(head.startswith(b"HTTP/1.1 200"), f"CONNECT refused: {head!r}")
    return s


def usage_totals(scenario, folder):
    """The 30 days' totals as `halyard-cli usage` prints them: tunnel up and down, direct up
    and down."""
    done = scenario.cli(folder, "usage")
    check(done.returncode == 0, f"usage failed: {done.stdout}{done.stderr}")
    line = re.search(r"^total\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+", done.stdout, re.M)
    check(line, f"no total line: {done.stdout}")
    return tuple(int(v) for v in line.groups())


def wait_for_totals(scenario, folder, wanted):
    """Waits, bounded, for the history to show `wanted`; the last totals seen."""
    deadline = threading.Event()
    timer = threading.Timer(BATCH_WAIT, deadline.set)
    timer.start()
    try:
        while True:
            totals = usage_totals(scenario, folder)
            if wanted(totals) or deadline.wait(0.3):
                return totals
    finally:
        timer.cancel()


def start_client(scenario, server, folder=None, account="demo"):
    """A running client on `folder` (a new one, prepared, by default); the client, the folder
    and its SOCKS5 and HTTP ports."""
    if folder is None:
        folder = scenario.folder(account)
        scenario.prepare_client(folder, server.list_port, account=account, password=account)
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + account + "$")
    shown = scenario.cli(folder, "show").stdout
    socks_port = int(re.search(r"^local_socks_port (\d+)", shown, re.M)[1])
    http_port = int(re.search(r"^local_http_port (\d+)", shown, re.M)[1])
    return client, folder, socks_port, http_port


def totals_equal_what_the_origins_counted(scenario):
    server = scenario.server(extra=[ALLOW_PRIVATE])
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)
    with open(os.path.join(folder, "rules.txt"), "w") as f:
        f.write(RULES)
    # Every origin is on loopback: the rules decide, not the LAN shortcut.
    done = scenario.cli(folder, "route", "--mode", "rules", "--lan-direct", "off")
    check(done.returncode == 0, f"route --mode rules failed: {done.stdout}")
    client, folder, socks_port, http_port = start_client(scenario, server, folder)

    tunnel = Origin("127.0.0.1", 30011, 200003)
    direct = Origin("127.0.0.2", 12345, 54321)
    for _ in range(3):
        exchange(socks5_connect(socks_port, tunnel.port, DEADLINE), tunnel)
        exchange(http_connect(http_port, "127.0.0.2", direct.port), direct)
    exchange(socks5_connect(socks_port, tunnel.port, DEADLINE), tunnel)
    wanted = (tunnel.received, tunnel.sent, direct.received, direct.sent)
    totals = wait_for_totals(scenario, folder, lambda t: t == wanted)
    check(totals == wanted, f"history {totals}, origins {wanted}")

    done = scenario.cli(folder, "usage", "--sites")
    check(re.search(rf"^127\.0\.0\.1\s+{tunnel.received}\s+{tunnel.sent}\s", done.stdout, re.M),
          f"the tunnel's site is missing: {done.stdout}")
    check(re.search(rf"^127\.0\.0\.2\s+{direct.received}\s+{direct.sent}\s", done.stdout, re.M),
          f"the direct site is missing: {done.stdout}")
    check(client.stop() == 0, "the client did not end cleanly")
    check(usage_totals(scenario, folder) == wanted, "the end added or lost bytes")


def a_killed_client_loses_at_most_its_last_batch(scenario):
    server = scenario.server(extra=[ALLOW_PRIVATE])
    client, folder, socks_port, _ = start_client(scenario, server)
    origin = Origin("127.0.0.1", 1000, 100000)
    exchange(socks5_connect(socks_port, origin.port, DEADLINE), origin)
    first = (origin.received, origin.sent)
    totals = wait_for_totals(scenario, folder, lambda t: t[:2] == first)
    check(totals[:2] == first, f"history {totals}, origin {first}")

    exchange(socks5_connect(socks_port, origin.port, DEADLINE), origin)
    client.process.send_signal(signal.SIGKILL)
    client.process.wait(10)
    after = usage_totals(scenario, folder)[:2]
    check(first[0] <= after[0] <= origin.received and first[1] <= after[1] <= origin.sent,
          f"after the kill {after}: before it {first}, all of it {(origin.received, origin.sent)}")

    # The file goes on: a new client adds to it.
    client, folder, socks_port, _ = start_client(scenario, server, folder)
    exchange(socks5_connect(socks_port, origin.port, DEADLINE), origin)
    wanted = (after[0] + origin.up, after[1] + origin.down)
    totals = wait_for_totals(scenario, folder, lambda t: t[:2] == wanted)
    check(totals[:2] == wanted, f"history {totals}, wanted {wanted}")
    check(not os.path.exists(os.path.join(folder, "usage.sqlite3.damaged")),
          "the killed client's file was taken for damaged")


def a_damaged_file_is_kept_aside(scenario):
    server = scenario.server(extra=[ALLOW_PRIVATE])
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)
    garbage = b"not a database " * 400
    with open(os.path.join(folder, "usage.sqlite3"), "wb") as f:
        f.write(garbage)
    client, folder, socks_port, _ = start_client(scenario, server, folder)
    kept = os.path.join(folder, "usage.sqlite3.damaged")
    client.wait_for(f"^log: 流量记录文件已损坏，已另存为 {re.escape(kept)}，并重新开始记录$")
    with open(kept, "rb") as f:
        check(f.read() == garbage, "the kept file is not the damaged one")
    origin = Origin("127.0.0.1", 500, 7000)
    exchange(socks5_connect(socks_port, origin.port, DEADLINE), origin)
    totals = wait_for_totals(scenario, folder, lambda t: t[:2] == (500, 7000))
    check(totals[:2] == (500, 7000), f"the new history holds {totals}")


def each_folder_keeps_its_own_history(scenario):
    accounts = scenario.write("accounts.txt", "".join(
        f"{name} {md5(name)} 2 8 2099-12-31 64\n" for name in ("demo", "other")))
    server = scenario.server(extra=[ALLOW_PRIVATE, "--accounts", accounts])
    origins = {"demo": Origin("127.0.0.1", 111, 2222), "other": Origin("127.0.0.1", 333, 4444)}
    clients = {name: start_client(scenario, server, account=name) for name in origins}
    for name, (_, _, socks_port, _) in clients.items():
        exchange(socks5_connect(socks_port, origins[name].port, DEADLINE), origins[name])
    for name, (_, folder, _, _) in clients.items():
        wanted = (origins[name].up, origins[name].down)
        totals = wait_for_totals(scenario, folder, lambda t, wanted=wanted: t[:2] == wanted)
        check(totals[:2] == wanted, f"{name}'s history holds {totals}, its own bytes {wanted}")


if __name__ == "__main__":
    run_cases(totals_equal_what_the_origins_counted, a_killed_client_loses_at_most_its_last_batch,
              a_damaged_file_is_kept_aside, each_folder_keeps_its_own_history)
