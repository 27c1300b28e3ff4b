"""The rules file of a running client: a file with a bad line is refused as a whole, with its
line number and what is wrong, in the run log and in halyard-cli's output, and the rules in
force stay (a destination keeps its route); a good file is then taken without a restart, and a
connection opened before it goes on."""
import re

from e2e_harness import check, run
from route_fixture import (DIRECT_ADDRESS, SOCKS_NOT_ALLOWED, SOCKS_SUCCEEDED, WAIT, Origin,
                           RoutingClient, read_response, socks5_reply_code, socks5_request)

# Each bad file would reject the direct origin, were it taken. The bad line is the fourth: the
# comment and the blank line before it count.
HEAD = f"IP-CIDR,{DIRECT_ADDRESS}/32,REJECT\n# case {{case}}\n\n"
BAD_LINES = [
    ("unknown type", "DOMAINS,a.test,DIRECT", 'unknown rule type "DOMAINS"'),
    ("bad IPv4 network", "IP-CIDR,10.0.0.0/33,DIRECT", '"10.0.0.0/33" is not an IPv4 network'),
    ("bad IPv6 network", "IP-CIDR6,fd00::/129,DIRECT", '"fd00::/129" is not an IPv6 network'),
    ("bad route", "DOMAIN,a.test,DIRCT", 'unknown route "DIRCT"'),
    ("missing field", "DOMAIN-SUFFIX,DIRECT", "DOMAIN-SUFFIX takes DOMAIN-SUFFIX,VALUE,ROUTE"),
    ("bad country code", "GEOIP,CHN,DIRECT", '"CHN" is not a two-letter country code'),
    ("unknown option", "IP-CIDR,10.0.0.0/8,DIRECT,no-resolv", 'unknown option "no-resolv"'),
    ("too many fields", "MATCH,PROXY,DIRECT,no-resolve,x", "too many fields"),
    ("route on MATCH missing", "MATCH", "MATCH takes MATCH,ROUTE"),
]


def test(scenario):
    direct = Origin(DIRECT_ADDRESS)
    routing = RoutingClient(scenario)
    # A keep-alive connection to the direct origin, open across every reload.
    held, reply = socks5_request(routing.socks_port, 1, DIRECT_ADDRESS, direct.port)
    check(reply[1] == SOCKS_SUCCEEDED, f"the held connection was refused: {reply!r}")
    held.sendall(b"GET /100 HTTP/1.1\r\nHost: x\r\n\r\n")
    held_stream = held.makefile("rb")
    check(read_response(held_stream)[0] == 200, "the held connection got no answer")

    for number, (case, line, what) in enumerate(BAD_LINES):
        start = len(routing.client.output.lines)
        routing.write_rules(HEAD.format(case=number) + line + "\nMATCH,PROXY\n")
        logged = routing.client.output.lines[routing.client.wait_for(
            r"routing: .*rules\.txt: line \d+", WAIT, start)]
        check(f"rules.txt: line 4: {what}" in logged and "the rules in force stay" in logged,
              f"{case}: the run log says {logged!r}")
        shown = scenario.cli(routing.folder, "route").stdout
        check(re.search(r"rules error: .*line 4: " + re.escape(what), shown),
              f"{case}: halyard-cli route shows {shown!r}")
        check(socks5_reply_code(routing.socks_port, DIRECT_ADDRESS, direct.port)
              == SOCKS_SUCCEEDED, f"{case}: the direct destination lost its route")

    start = len(routing.client.output.lines)
    routing.write_rules(HEAD.format(case="good") + "MATCH,PROXY\n")
    routing.client.wait_for(r"routing: .*rules\.txt read, 2 rules", WAIT, start)
    check(socks5_reply_code(routing.socks_port, DIRECT_ADDRESS, direct.port)
          == SOCKS_NOT_ALLOWED, "the good file's REJECT is not in force")
    held.sendall(b"GET /100 HTTP/1.1\r\nHost: x\r\n\r\n")
    status, body = read_response(held_stream)
    check(status == 200 and body.startswith(direct.marker.encode()),
          "the connection opened before the reload was dropped")
    held.close()


if __name__ == "__main__":
    run(test)
