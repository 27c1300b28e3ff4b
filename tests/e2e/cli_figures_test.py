"""halyard-cli's live figures and server latency: `--figures 1` while bytes go through the
SOCKS5 port, and `servers --ping` against a listening, a refusing and a silent server."""
import re
import socket
import threading

from e2e_harness import RUNNING, check, free_port, run, socks5_connect

ALLOW_PRIVATE = "--allow-private"
DEADLINE = 20
SIZE = 3 * 1024 * 1024 + 17
SENT = 1000
FIGURES = re.compile(r"^figures: up (\S+ \S+), down (\S+ \S+); sent (\d+) B, received (\d+) B; "
                     r"connections (\d+) \(HTTP (\d+), TCP (\d+), UDP (\d+)\)$")


def silent_port():
    """A port that drops SYNs: a backlog of 0 whose one queue slot holds an unaccepted
    connection. Returns the sockets to keep open and the port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    queued = socket.create_connection(listener.getsockname(), timeout=DEADLINE)
    return (listener, queued), listener.getsockname()[1]


def origin(size):
    """A destination that sends `size` bytes to its one connection, then waits for its end."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(DEADLINE)

    def serve():
        connection, _ = listener.accept()
        with connection:
            connection.sendall(b"x" * size)  # then takes what the client sends, to its end
            connection.settimeout(DEADLINE)
            while connection.recv(4096):
                pass
        listener.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def figures_after(client, start):
    """The next figures line from index `start`: (its index, its parsed fields)."""
    at = client.wait_for(r"^figures: ", timeout=DEADLINE, start=start)
    match = FIGURES.match(client.output.lines[at])
    check(match, f"figures line of an unknown form: {client.output.lines[at]!r}")
    return at, match


def test(scenario):
    control_port = free_port()
    keep, silent = silent_port()
    # Bound and never listening: connects to it are refused, and no test alongside can take it.
    refuser = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refuser.bind(("127.0.0.1", 0))
    refused = refuser.getsockname()[1]
    keep = (*keep, refuser)
    server = scenario.server(control_port, extra=[ALLOW_PRIVATE, "--server-list", scenario.served_list(
        [(1, "live", control_port), (2, "refused", refused), (3, "silent", silent)])])
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)

    # servers --ping: the latency column, one verdict per kind of server.
    pinged = scenario.cli(folder, "servers", "--ping")
    check(pinged.returncode == 0, f"servers --ping failed: {pinged.stdout}")
    lines = pinged.stdout.splitlines()
    check("  编号\t服务器\t说明\t地址\t延迟" in lines, f"no latency header: {pinged.stdout}")
    expected = {"live": r"(<1|\d+) ms", "refused": "无法连接", "silent": "超时"}
    for name, verdict in expected.items():
        check(any(re.fullmatch(rf"[* ] \d+\t{name}\te2e\t127\.0\.0\.1:\d+\t{verdict}", line)
                  for line in lines), f"{name}: no line with {verdict!r} in {pinged.stdout}")
    for sock in keep:
        sock.close()

    socks_port = free_port()
    scenario.prepare_client(folder, server.list_port, socks_port=socks_port)
    scenario.cli(folder, "choose", "1")
    client = scenario.client(folder, args=["--figures", "1"])
    running = client.wait_for("^" + RUNNING + "demo$", timeout=DEADLINE)
    at, first = figures_after(client, running)
    check(first[7] == "0", f"a TCP connection before any was made: {client.output.lines[at]}")

    # Bytes from a destination through the SOCKS5 port, the connection held open.
    connection = socks5_connect(socks_port, origin(SIZE), DEADLINE)
    received = 0
    while received < SIZE:
        piece = connection.recv(65536)
        check(piece, "the destination's bytes ended early")
        received += len(piece)
    at, during = figures_after(client, at + 1)
    check(during[7] == "1" and during[5] == "1", f"the open connection is not counted: {during[0]}")
    connection.sendall(b"y" * SENT)
    connection.close()

    # The totals arrive, and a line between shows the download speed.
    for _ in range(DEADLINE):
        at, line = figures_after(client, at + 1)
        if int(line[4]) >= SIZE and int(line[3]) >= SENT and line[5] == "0":
            break
    else:
        check(False, f"the totals never reached {SENT}/{SIZE}: {client.output.lines[at]}")
    speeds = [m[2] for m in map(FIGURES.match, client.output.lines[running:at + 1]) if m]
    check(any(speed != "0 B/s" for speed in speeds), f"no download speed shown: {speeds}")
    check(client.stop() == 0, "the client did not end cleanly")


if __name__ == "__main__":
    run(test)
