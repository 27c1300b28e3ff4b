"""Split routing through the real client and service: a destination the rules send direct is
reached from the client itself and the service relays none of its bytes; one that reaches
MATCH,PROXY goes through the service; a rejected one gets SOCKS5 reply 2 and HTTP 403. One
keep-alive HTTP connection whose requests alternate between a direct and a proxied origin gets
every answer right, and a direct origin that closes its kept-alive connection while it is idle
costs the browser nothing; UDP datagrams to a direct and a proxied echo both come back. The routing
settings are saved in a folder that has no account yet."""
import socket
import struct

from e2e_harness import check, run_cases
from route_fixture import (DIRECT_ADDRESS, PROXIED_ADDRESS, REJECTED_ADDRESS, SOCKS_NOT_ALLOWED,
                           WAIT, Origin, RoutingClient, UdpEcho, fetch_through_socks,
                           http_get, read_response, relayed_bytes, socks5_reply_code,
                           socks5_request, wait_relayed)

BIG = 1 << 20  # a direct answer this large would show in the service's count


def direct_proxied_rejected(scenario):
    direct, proxied = Origin(DIRECT_ADDRESS), Origin(PROXIED_ADDRESS)
    routing = RoutingClient(scenario)
    server = routing.server

    check(fetch_through_socks(routing.socks_port, direct, BIG).startswith(direct.marker.encode()),
          "the direct origin's answer differs")
    status, body = http_get(routing.http_port, f"{direct.url}/{BIG}")
    check(status == 200 and len(body) == BIG, f"HTTP GET to the direct origin: {status}")
    check(direct.connections == 2, f"the direct origin saw {direct.connections} connections")
    # The service counts a relay's bytes when it ends: the proxied answers that follow show
    # in its count, and the direct megabytes before them never did.
    before = relayed_bytes(server)
    check(fetch_through_socks(routing.socks_port, proxied, 1000).startswith(
        proxied.marker.encode()), "the proxied origin's answer differs through SOCKS5")
    status, body = http_get(routing.http_port, f"{proxied.url}/1000")
    check(status == 200 and body.startswith(proxied.marker.encode()),
          f"HTTP GET to the proxied origin: {status}")
    after = wait_relayed(server, before + 2000)
    check(after < before + BIG, f"the service relayed {after - before} bytes: direct ones too")
    check(before < BIG, f"the service relayed {before} bytes before any proxied request")

    rejected = Origin(REJECTED_ADDRESS)
    check(socks5_reply_code(routing.socks_port, REJECTED_ADDRESS, rejected.port)
          == SOCKS_NOT_ALLOWED, "SOCKS5 CONNECT to a rejected destination was not refused")
    for method, url in [("GET", f"{rejected.url}/10"), ("CONNECT", f"{REJECTED_ADDRESS}:80")]:
        status, _ = http_get(routing.http_port, url, method)
        check(status == 403, f"HTTP {method} to a rejected destination got {status}")
    check(rejected.connections == 0, "a rejected destination was reached")
    routing.client.wait_for(r"规则拒绝TCP连接: " + REJECTED_ADDRESS.replace(".", r"\."), WAIT)


def keep_alive_across_routes(scenario):
    direct, proxied = Origin(DIRECT_ADDRESS), Origin(PROXIED_ADDRESS)
    routing = RoutingClient(scenario)
    before = relayed_bytes(routing.server)
    with socket.create_connection(("127.0.0.1", routing.http_port), timeout=WAIT) as s:
        stream = s.makefile("rb")
        # Each request waits for its answer, then the next is sent; the last two are sent at
        # once, so the second waits in the client until the first's answer has ended.
        for origin, size in [(direct, 5000), (proxied, 7000)]:
            s.sendall(f"GET {origin.url}/{size} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            status, body = read_response(stream)
            check(status == 200 and len(body) == size and body.startswith(
                origin.marker.encode()), f"request to {origin.url}: {status}, {body[:40]!r}")
        s.sendall(f"GET {direct.url}/3000 HTTP/1.1\r\nHost: x\r\n\r\n"
                  f"GET {proxied.url}/4000 HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        for origin, size in [(direct, 3000), (proxied, 4000)]:
            status, body = read_response(stream)
            check(status == 200 and len(body) == size and body.startswith(
                origin.marker.encode()), f"pipelined request to {origin.url}: {status}")
    wait_relayed(routing.server, before + 11000)


def direct_upstream_closed_while_idle(scenario):
    direct = Origin(DIRECT_ADDRESS)
    routing = RoutingClient(scenario)
    with socket.create_connection(("127.0.0.1", routing.http_port), timeout=WAIT) as s:
        stream = s.makefile("rb")
        s.sendall(f"GET {direct.url}/100?close HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        check(read_response(stream)[0] == 200, "the first request got no answer")
        check(direct.closed_idle.wait(WAIT), "the origin did not close its connection")
        try:
            s.sendall(f"GET {direct.url}/200 HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            status, body = read_response(stream)
        except ConnectionResetError:
            check(False, "the browser's connection was reset after the origin's idle close")
        check(status == 200 and len(body) == 200, f"the next request got {status}")
    check(direct.connections == 2, f"the origin saw {direct.connections} connections")


def udp_direct_and_proxied(scenario):
    direct, proxied = UdpEcho(DIRECT_ADDRESS), UdpEcho(PROXIED_ADDRESS)
    routing = RoutingClient(scenario)
    before = relayed_bytes(routing.server)
    control, reply = socks5_request(routing.socks_port, 3, "0.0.0.0", 0)
    with control, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        check(reply[1] == 0, f"UDP ASSOCIATE refused: {reply!r}")
        relay = (socket.inet_ntoa(reply[4:8]), struct.unpack(">H", reply[8:10])[0])
        udp.settimeout(2)
        for echo in (direct, proxied, direct, proxied):
            header = b"\x00\x00\x00\x01" + socket.inet_aton(echo.address) + struct.pack(
                ">H", echo.port)
            payload = f"to {echo.address} ".encode() + bytes(range(256)) * 4
            for _ in range(WAIT * 2):  # a datagram may be lost: send again, within bounds
                udp.sendto(header + payload, relay)
                try:
                    answer = udp.recv(65535)
                except socket.timeout:
                    continue
                break
            else:
                check(False, f"no datagram came back from {echo.address}")
            check(answer == header + payload, f"the answer from {echo.address} differs")
    wait_relayed(routing.server, before + 1)


def route_setting_needs_no_account(scenario):
    folder = scenario.folder("fresh")
    done = scenario.cli(folder, "route", "--mode", "rules", "--local-lookup", "off")
    check(done.returncode == 0, f"halyard-cli route refused without an account: {done.stdout}")
    shown = scenario.cli(folder, "route").stdout
    check("mode: rules" in shown and "local_lookup: off" in shown and "lan_direct: on" in shown,
          f"the routing settings were not kept: {shown}")


if __name__ == "__main__":
    run_cases(direct_proxied_rejected, keep_alive_across_routes,
              direct_upstream_closed_while_idle, udp_direct_and_proxied,
              route_setting_needs_no_account)
