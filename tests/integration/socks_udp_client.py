"""A SOCKS5 UDP client for the proxy tests: UDP ASSOCIATE on the proxy's TCP port, then
datagrams of random bytes to an echo destination through the relay port from the reply.

Usage: socks_udp_client.py PROXY_PORT DEST_HOST DEST_PORT COUNT
DEST_HOST is sent as an IPv4 address (ATYP 1) when it is one, else as a name (ATYP 3).
Prints "sent=<sha256> received=<sha256> datagrams=<n>" and exits 0 when every datagram came
back unchanged in order, 1 otherwise."""
import hashlib
import ipaddress
import os
import socket
import struct
import sys


def address_field(host):
    try:
        return b"\x01" + ipaddress.IPv4Address(host).packed
    except ValueError:
        name = host.encode()
        return b"\x03" + bytes([len(name)]) + name


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the proxy closed the control connection")
        data += chunk
    return data


def main():
    proxy_port, dest_host, dest_port, count = (int(sys.argv[1]), sys.argv[2], int(sys.argv[3]),
                                               int(sys.argv[4]))
    control = socket.create_connection(("127.0.0.1", proxy_port), timeout=20)
    control.sendall(b"\x05\x01\x00")
    if receive_exactly(control, 2) != b"\x05\x00":
        raise SystemExit("the proxy refused the greeting")
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    udp.settimeout(2)
    local_port = udp.getsockname()[1]
    control.sendall(b"\x05\x03\x00\x01" + socket.inet_aton("127.0.0.1") +
                    struct.pack(">H", local_port))
    reply = receive_exactly(control, 10)
    if reply[1] != 0 or reply[3] != 1:
        raise SystemExit(f"UDP ASSOCIATE refused: {reply.hex()}")
    relay = (socket.inet_ntoa(reply[4:8]), struct.unpack(">H", reply[8:10])[0])

    header = b"\x00\x00\x00" + address_field(dest_host) + struct.pack(">H", dest_port)
    sent, received = hashlib.sha256(), hashlib.sha256()
    matched = 0
    for index in range(count):
        payload = os.urandom(64 + (index * 97) % 1200)
        sent.update(payload)
        answer = None
        for _attempt in range(5):  # a datagram may be lost; each try waits 2 s
            udp.sendto(header + payload, relay)
            try:
                answer, _ = udp.recvfrom(65536)
                break
            except socket.timeout:
                continue
        if answer is None:
            break
        # The answer carries the destination's address in the same header form (ATYP 1).
        if answer[3] == 1:
            answer_payload = answer[10:]
        else:
            answer_payload = answer[7 + answer[4]:]
        received.update(answer_payload)
        if answer_payload == payload:
            matched += 1
    control.close()
    print(f"sent={sent.hexdigest()} received={received.hexdigest()} datagrams={matched}")
    return 0 if matched == count else 1


if __name__ == "__main__":
    sys.exit(main())
