#!/usr/bin/env python3
"""Relay throughput with and without a store (not a ctest): one halyard-server with its
accounts file, then one with a store (SQLite, or a PostgreSQL of the benchmark's own), each carrying bulk downloads through a real
halyard-cli's SOCKS5 port from a local origin, in alternating rounds. Prints MiB/s per round
and the median of each.

  HALYARD_CLI=build/cli/halyard-cli HALYARD_SERVER=build/server/halyard-server \\
    python3 bench/store_relay/store_relay.py [--backend sqlite|postgresql] [--mib 256] \\
    [--rounds 3]
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from e2e_harness import RUNNING, SERVER, Scenario, free_port, md5, socks5_connect  # noqa: E402
from postgresql_harness import PostgresqlServer  # noqa: E402

CHUNK = b"x" * (1 << 20)


class BulkOrigin:
    """Sends `mib` MiB on each connection, then closes it."""

    def __init__(self, mib):
        self.mib = mib
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                peer, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._send, args=(peer,), daemon=True).start()

    def _send(self, peer):
        with peer:
            try:
                for _ in range(self.mib):
                    peer.sendall(CHUNK)
            except OSError:
                pass


def download(socks_port, origin):
    begun = time.monotonic()
    got = 0
    with socks5_connect(socks_port, origin.port, timeout=120) as s:
        while True:
            data = s.recv(1 << 20)
            if not data:
                break
            got += len(data)
    if got != origin.mib << 20:
        raise SystemExit(f"got {got} bytes, not {origin.mib} MiB")
    return origin.mib / (time.monotonic() - begun)


def serve(scenario, store):
    accounts = scenario.write("accounts.txt", f"bench {md5('bench-pw')} 2 64 2099-12-31 0\n")
    if store:
        subprocess.run([SERVER, "--store", store, "accounts", "import", accounts], check=True,
                       capture_output=True, env=scenario.env)
        extra = ["--store", store]
    else:
        extra = ["--accounts", accounts]
    server = scenario.server(extra=extra + ["--allow-private"])
    folder = scenario.folder("client")
    socks_port = free_port()
    scenario.prepare_client(folder, server.list_port, account="bench", password="bench-pw",
                            socks_port=socks_port)
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "bench$", timeout=30)
    return socks_port


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--backend", choices=("sqlite", "postgresql"), default="sqlite")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    origin = BulkOrigin(arguments.mib)
    figures = {False: [], True: []}
    postgresql = PostgresqlServer() if arguments.backend == "postgresql" else None
    try:
        with Scenario() as without_store, Scenario() as with_store:
            store = ("postgresql:" + postgresql.new_database() if postgresql
                     else "sqlite:" + os.path.join(with_store.root, "store.db"))
            ports = {False: serve(without_store, None), True: serve(with_store, store)}
            for round_number in range(arguments.rounds):
                for stored in (False, True):
                    rate = download(ports[stored], origin)
                    figures[stored].append(rate)
                    print(f"round {round_number + 1} {'store' if stored else 'file '}: "
                          f"{rate:.0f} MiB/s", flush=True)
    finally:
        if postgresql:
            postgresql.remove()
    for store in (False, True):
        print(f"{arguments.backend + ' store' if store else 'accounts file'}: median "
              f"{statistics.median(figures[store]):.0f} MiB/s over {arguments.rounds} rounds of "
              f"{arguments.mib} MiB")


if __name__ == "__main__":
    main()
