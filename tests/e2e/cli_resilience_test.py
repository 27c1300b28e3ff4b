"""A session whose path dies at the IP level: the client runs in a network namespace of its own,
joined to the server's by a veth pair, and the path is cut with a blackhole route.

- Cut where the client's netlink sees it (its own namespace): the route change is a network
  change, the session check finds the session dead and the client logs in again as soon as the
  path is back; a page goes through within 5 s of the restore.
- Cut where the client sees nothing (the server's namespace): TCP keepalive ends the silent
  session by itself; a page goes through within 45 s of the restore.

Needs root for namespaces; skips with the reason where they cannot be made."""
import sys
import time

from e2e_harness import DROPPED, RUNNING, SKIP, WebSite, check, free_port, run_cases
from split_network import SplitNetwork, fetch_page, namespaces_unavailable, page_after

PAGE_AFTER_SIGNAL = 5.0
PAGE_WITHOUT_SIGNAL = 45.0


def run_client(scenario, network, tag):
    site = WebSite(scenario.folder("site"))
    folder, http_port = network.prepare_client(scenario)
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
    run_cases(cut_seen_by_the_client, cut_unseen_by_the_client)
