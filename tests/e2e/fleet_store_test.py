"""Three halyard-server processes sharing one PostgreSQL, with real halyard-cli clients: one login
per account across the servers (also 20 at once), a killed server's accounts free again within
the lease, an account disabled in the store closed on its server within 5 s, usage from two
servers adding up to what the origin counted, a fleet notice reaching every server's clients,
a timed account's time running out and counted for the fleet, and PostgreSQL stopped and
started again under live sessions."""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

from e2e_harness import (DROPPED, RUNNING, SERVER, SKIP, check, free_port, run_cases,
                         socks5_connect)
from postgresql_harness import PostgresqlServer, Unavailable

ALREADY_IN = "该用户已经登录，不能重复登录!"
MAINTENANCE = "服务器检修期间，暂时不能登录!"
CHANGED = DROPPED + "用户资料已修改，请重新登录!"
TIME_UP = DROPPED + "用户服务时间已到期，导致用户下线!"
NO_TIME = "用户服务时间不足!"
LEASE_MS = 3000  # the servers' lease, shortened: a killed server's accounts free this soon
POLL_MS = 1000   # the servers' default poll of the store
ATTEMPT_S = 20   # the most one login attempt may take on a busy machine

PG = None  # the program's one PostgreSQL; each case gets a fresh database on it


def eventually(condition, timeout, what):
    """Polls `condition` until it returns something true, for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        check(time.monotonic() < deadline, f"{what} (waited {timeout} s)")
        time.sleep(0.1)


class Fleet:
    """Three servers on one fresh database, each handing out a list naming all three."""

    def __init__(self, scenario, lease_ms=LEASE_MS):
        self.scenario = scenario
        self.store = "postgresql:" + PG.new_database()
        ports = [free_port() for _ in range(3)]
        server_list = scenario.served_list(
            [(number + 1, f"s{number + 1}", port) for number, port in enumerate(ports)])
        self.servers = [
            scenario.server(port, admin_name=f"admin{number + 1}.sock", extra=[
                "--store", self.store, "--server-name", f"s{number + 1}",
                "--lease-ms", str(lease_ms), "--store-poll-ms", str(POLL_MS),
                "--server-list", server_list, "--allow-private"])
            for number, port in enumerate(ports)]
        self._templates = {}
        self._copies = 0
        self.socks_ports = {}  # by client folder

    def command(self, *words, stdin_text=""):
        return subprocess.run([SERVER, "--store", self.store, *words], input=stdin_text,
                              text=True, capture_output=True, timeout=60, env=self.scenario.env)

    def add(self, name, *fields):
        added = self.command("accounts", "add", name, "--password-stdin", *fields,
                             stdin_text=name + "-pw\n")
        check(added.returncode == 0, f"accounts add {name}: {added.returncode} {added.stderr}")

    def folder(self, account, server):
        """A client folder of its own for `account` on server 1, 2 or 3 (a copy of one
        prepared folder per account, with ports of its own)."""
        if account not in self._templates:
            template = self.scenario.folder(f"template-{account}")
            self.scenario.prepare_client(template, self.servers[0].list_port, account=account,
                                         password=account + "-pw", auto_conn=False)
            self._templates[account] = template
        self._copies += 1
        folder = os.path.join(self.scenario.root, f"{account}-{self._copies}")
        shutil.copytree(self._templates[account], folder)
        self.socks_ports[folder] = free_port()
        for args in (["choose", str(server)],
                     ["network", "--socks-port", str(self.socks_ports[folder]),
                      "--http-port", str(free_port())]):
            done = self.scenario.cli(folder, *args)
            check(done.returncode == 0, f"halyard-cli {' '.join(args)}: {done.stdout}")
        return folder

    def client(self, account, server):
        return self.scenario.client(self.folder(account, server))

    def log_in(self, account, server):
        """A client of `account` on `server`, logged in."""
        client = self.client(account, server)
        outcome = attempt_outcome(client)
        check(outcome == "running", f"{account} on s{server}: {outcome}")
        return client


def attempt_outcome(client):
    """"running" when the client logged in, else the line that ended its attempt."""
    starting = client.wait_for(r"^status:  服务正在启动", timeout=ATTEMPT_S)
    index = client.wait_for(f"^{RUNNING}|^log: 服务启动失败|^status:  服务.*停止",
                            timeout=ATTEMPT_S, start=starting)
    line = client.output.lines[index]
    return "running" if line.startswith(RUNNING) else line


class CountingOrigin:
    """Takes REQUEST bytes on each connection, answers with REPLY bytes and closes; counts
    every byte either way."""
    REQUEST = 150_000
    REPLY = 400_000

    def __init__(self):
        self.received = 0
        self.sent = 0
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                peer, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(peer,), daemon=True).start()

    def _serve(self, peer):
        with peer:
            peer.settimeout(30)
            got = 0
            try:
                while got < self.REQUEST:
                    data = peer.recv(65536)
                    if not data:
                        break
                    got += len(data)
                with self._lock:
                    self.received += got
                peer.sendall(b"r" * self.REPLY)
                with self._lock:
                    self.sent += self.REPLY
            except OSError:
                pass

    def exchange(self, socks_port):
        """One connection through the client's SOCKS5 port; the reply read to its end."""
        with socks5_connect(socks_port, self.port, timeout=30) as s:
            s.sendall(b"q" * self.REQUEST)
            got = 0
            while True:
                data = s.recv(65536)
                if not data:
                    break
                got += len(data)
        check(got == self.REPLY, f"the reply through the relay had {got} bytes, not {self.REPLY}")

    def close(self):
        self._listener.close()


def one_login_across_servers(scenario):
    fleet = Fleet(scenario)
    fleet.add("ann", "--expiry", "2099-12-31", "--max-connections", "8")
    first = fleet.log_in("ann", 1)
    second = fleet.client("ann", 2)
    outcome = attempt_outcome(second)
    check(outcome != "running" and ALREADY_IN in outcome,
          f"a second login on s2 while ann is on s1 ended with {outcome!r}")
    # `close` through the third server reaches the session on the first.
    closed = fleet.servers[2].admin("close", "ann", "6")
    check(closed.returncode == 0, f"close through s3 ended with {closed.returncode}: "
                                  f"{closed.stdout}{closed.stderr}")
    first.wait_for("^" + DROPPED, timeout=15)
    eventually(lambda: attempt_outcome(fleet.client("ann", 2)) == "running", 30,
               "ann could not log in on s2 after her session on s1 was closed")


def twenty_at_once(scenario):
    fleet = Fleet(scenario)
    fleet.add("ann", "--expiry", "2099-12-31", "--max-connections", "8")
    folders = [fleet.folder("ann", 1 + number % 3) for number in range(20)]
    clients = [scenario.client(folder) for folder in folders]
    outcomes = [attempt_outcome(client) for client in clients]
    accepted = [number for number, outcome in enumerate(outcomes) if outcome == "running"]
    refused = [outcome for outcome in outcomes if outcome != "running" and ALREADY_IN in outcome]
    check(len(accepted) == 1, f"{len(accepted)} of 20 logins at once were accepted: {outcomes}")
    check(len(refused) == 19, f"not every other login was refused as logged in: {outcomes}")
    holders = [server.admin("sessions").stdout for server in fleet.servers]
    check(sum(text.startswith("ann session") for text in holders) == 1,
          f"the servers' sessions: {holders}")


def killed_server_frees_within_lease(scenario):
    fleet = Fleet(scenario)
    fleet.add("ann", "--expiry", "2099-12-31", "--max-connections", "8")
    fleet.log_in("ann", 1)
    fleet.servers[0].kill()
    killed = time.monotonic()
    outcome = None
    while time.monotonic() - killed < LEASE_MS / 1000 + ATTEMPT_S:
        outcome = attempt_outcome(fleet.client("ann", 2))
        ended = time.monotonic() - killed
        # The renewal before the kill was at most a third of the lease ago: until two thirds
        # of it have passed the dead server's row still counts.
        check(outcome != "running" or ended > LEASE_MS / 1000 * 2 / 3,
              f"ann was taken on s2 {ended:.1f} s after s1 was killed, within its lease")
        if outcome == "running":
            break
        check(ALREADY_IN in outcome, f"a login on s2 after s1 was killed: {outcome!r}")
    freed = time.monotonic() - killed
    check(outcome == "running", "ann never logged in on s2 after s1 was killed")
    # The lease, plus one attempt's start-up on a busy machine.
    check(freed <= LEASE_MS / 1000 + 5,
          f"ann was free on s2 {freed:.1f} s after s1 was killed, lease {LEASE_MS} ms")


def disabled_account_closed(scenario):
    fleet = Fleet(scenario)
    fleet.add("ann", "--expiry", "2099-12-31", "--max-connections", "8")
    client = fleet.log_in("ann", 2)
    disabled = fleet.command("accounts", "set", "ann", "--disabled")
    check(disabled.returncode == 0, f"accounts set --disabled ended with {disabled.returncode}")
    started = time.monotonic()
    client.wait_for("^" + CHANGED + "$", timeout=15)
    took = time.monotonic() - started
    check(took <= 5, f"the disabled account's session on s2 ended only after {took:.1f} s")


def usage_adds_up(scenario):
    fleet = Fleet(scenario)
    fleet.add("ann", "--expiry", "2099-12-31", "--max-connections", "8")
    origin = CountingOrigin()
    try:
        for server, exchanges in ((1, 2), (3, 1)):
            folder = fleet.folder("ann", server)
            client = scenario.client(folder)
            check(attempt_outcome(client) == "running", f"ann did not log in on s{server}")
            for _ in range(exchanges):
                origin.exchange(fleet.socks_ports[folder])
            check(client.stop() == 0, f"ann's client on s{server} did not end cleanly")
            # The claim is given back as the session ends: the next login may follow at once.
            eventually(lambda: "ann session" not in fleet.servers[server - 1].admin(
                "sessions").stdout, 15, f"ann's session on s{server} did not end")
        # The origin's bytes either way; on the way back also the 10-byte SOCKS reply the
        # server gave each of the 3 connections, which the account's tunnel carried too.
        expected = f"ann in {origin.received} out {origin.sent + 3 * 10}"
        seen = []

        def totals_match():
            seen.append(fleet.command("usage", "ann").stdout.strip())
            return seen[-1] == expected

        # Written in batches at most 10 s behind.
        eventually(totals_match, 25, f"usage never showed {expected!r}: {seen[-1:]}")
        check(origin.received == 3 * CountingOrigin.REQUEST,
              f"the origin took {origin.received} bytes")
    finally:
        origin.close()


def timed_account_runs_out(scenario):
    fleet = Fleet(scenario)
    fleet.add("tim", "--seconds", "3", "--max-connections", "8")
    client = fleet.log_in("tim", 1)
    client.wait_for("^" + TIME_UP + "$", timeout=15)
    eventually(lambda: "remaining 0 s" in fleet.command("accounts", "list").stdout, 15,
               "the store never showed tim's time spent")
    outcome = attempt_outcome(fleet.client("tim", 2))
    check(NO_TIME in outcome, f"tim's login on s2 without time left ended with {outcome!r}")


def fleet_notice(scenario):
    fleet = Fleet(scenario)
    clients = []
    for number, name in enumerate(("ann", "bob", "cid")):
        fleet.add(name, "--expiry", "2099-12-31", "--max-connections", "8")
        clients.append(fleet.log_in(name, number + 1))
    pushed = fleet.servers[1].admin("notice", "--all-servers", "舰队通知/t今晚维护")
    check(pushed.returncode == 0, f"notice --all-servers ended with {pushed.returncode}: "
                                  f"{pushed.stdout}{pushed.stderr}")
    for number, client in enumerate(clients):
        try:
            client.wait_for(r"^notice: 舰队通知 \| 今晚维护$", timeout=15)
        except Exception:
            check(False, f"the fleet notice did not reach the client on s{number + 1}")


def store_outage(scenario):
    fleet = Fleet(scenario)
    for name in ("ann", "bob"):
        fleet.add(name, "--expiry", "2099-12-31", "--max-connections", "8")
    origin = CountingOrigin()
    try:
        folder = fleet.folder("ann", 1)
        ann = scenario.client(folder)
        check(attempt_outcome(ann) == "running", "ann did not log in on s1")
        check(PG.stop(), "PostgreSQL did not stop")
        try:
            outcome = attempt_outcome(fleet.client("bob", 2))
            check(outcome != "running" and MAINTENANCE in outcome,
                  f"a login while the store is down ended with {outcome!r}")
            # The live session goes on, and so do its relays.
            origin.exchange(fleet.socks_ports[folder])
            check(ann.process.poll() is None and not any(
                line.startswith(DROPPED) for line in ann.output.lines),
                  "ann's session on s1 did not survive the outage")
        finally:
            check(PG.start(), "PostgreSQL did not start again: " + PG.log_text()[-2000:])
        for number, server in enumerate(fleet.servers):
            try:
                server.output.wait_for("store reachable again", 30)
            except Exception:
                check(False, f"s{number + 1} never noticed the store was back")
        outcome = attempt_outcome(fleet.client("bob", 2))
        check(outcome == "running",
              f"bob's login on s2 after the store came back ended with {outcome!r}; s2 said:\n"
              + fleet.servers[1].output.text())
        # s1 claimed ann's session again: the one-login rule holds after the outage.
        outcome = attempt_outcome(fleet.client("ann", 3))
        check(ALREADY_IN in outcome, f"ann's login on s3 after the outage ended with {outcome!r}")
        check(ann.process.poll() is None, "ann's client on s1 ended")
    finally:
        origin.close()


if __name__ == "__main__":
    try:
        PG = PostgresqlServer()
    except Unavailable as unavailable:
        print(f"skipped: {unavailable}", flush=True)
        sys.exit(SKIP)
    try:
        run_cases(one_login_across_servers, twenty_at_once, killed_server_frees_within_lease,
                  disabled_account_closed, usage_adds_up, timed_account_runs_out, fleet_notice,
                  store_outage)
    finally:
        PG.remove()
