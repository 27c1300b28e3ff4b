"""The account's connection limit, held where a relay opens: a burst of three times the limit
through each local port completes without a refusal (the service never refuses a relay for
the limit), and forty connections that trickle their request heads do not hold up the other
requests through the HTTP port."""
import http.server
import socket
import struct
import threading
import time

from e2e_harness import RUNNING, TIME_FACTOR, check, free_port, md5, run

LIMIT = 4
BURST = 3 * LIMIT
SLOW_HEADS = 40
BODY = b"x" * 1024
# Each answer takes a while, so that the burst's relays overlap and meet the limit.
ANSWER_DELAY = 0.2
# The bound asked for is 1 s; a busy machine may be slower, and a sanitizer build slower still
# (the first request waits for the forty accepts before it, each starting a thread), but all
# far from the head wait (30 s) that slow heads would make the others wait out if they held
# places.
ANSWERED_WITHIN = 5.0 * TIME_FACTOR


class SlowHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        time.sleep(ANSWER_DELAY)
        self.send_response(200)
        self.send_header("Content-Length", str(len(BODY)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


def receive_all(s, limit=30):
    s.settimeout(limit)
    data = b""
    while True:
        piece = s.recv(65536)
        if not piece:
            return data
        data += piece


def via_socks(socks_port, origin_port):
    with socket.create_connection(("127.0.0.1", socks_port), timeout=30) as s:
        s.sendall(b"\x05\x01\x00")
        if s.recv(2) != b"\x05\x00":
            return "greeting refused"
        s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") +
                  struct.pack(">H", origin_port))
        reply = b""
        while len(reply) < 10:
            piece = s.recv(10 - len(reply))
            if not piece:
                return f"reply cut off: {reply!r}"
            reply += piece
        if reply[1] != 0:
            return f"SOCKS5 reply {reply[1]}"
        s.sendall(b"GET / HTTP/1.1\r\nHost: origin\r\nConnection: close\r\n\r\n")
        answer = receive_all(s)
    return None if answer.startswith(b"HTTP/1.") and answer.endswith(BODY) else \
        f"answer {answer[:60]!r}"


def via_http(http_port, origin_port):
    with socket.create_connection(("127.0.0.1", http_port), timeout=30) as s:
        s.sendall(f"GET http://127.0.0.1:{origin_port}/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Connection: close\r\n\r\n".encode())
        answer = receive_all(s)
    return None if answer.startswith(b"HTTP/1.1 200") and answer.endswith(BODY) else \
        f"answer {answer[:60]!r}"


def all_at_once(count, request):
    failures = []
    lock = threading.Lock()

    def one():
        try:
            failure = request()
        except OSError as error:
            failure = str(error)
        if failure:
            with lock:
                failures.append(failure)

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    check(not any(t.is_alive() for t in threads), "a request of the burst did not end")
    return failures


def test(scenario):
    accounts = scenario.write("accounts.txt", f"demo {md5('demo')} 2 8 2099-12-31 {LIMIT}\n")
    server = scenario.server(extra=["--accounts", accounts, "--allow-private"])
    origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowHandler)
    threading.Thread(target=origin.serve_forever, daemon=True).start()
    origin_port = origin.server_address[1]
    slow = []
    try:
        folder = scenario.folder()
        socks_port, http_port = free_port(), free_port()
        scenario.prepare_client(folder, server.list_port, socks_port=socks_port,
                                http_port=http_port)
        client = scenario.client(folder)
        client.wait_for("^" + RUNNING + "demo$")

        for port_name, request in (("SOCKS5", lambda: via_socks(socks_port, origin_port)),
                                   ("HTTP", lambda: via_http(http_port, origin_port))):
            failures = all_at_once(BURST, request)
            check(not failures, f"{len(failures)} of {BURST} through the {port_name} port "
                                f"failed: {failures[:3]}")
        check("max_connections" not in server.output.text(),
              "the service refused a relay for the account's limit:\n" + server.output.text())

        # Forty heads that trickle in and never end, then requests that come whole.
        head = f"GET http://127.0.0.1:{origin_port}/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX: ".encode()
        for _ in range(SLOW_HEADS):
            s = socket.create_connection(("127.0.0.1", http_port), timeout=10)
            s.sendall(head[:10])
            slow.append(s)
        stop = threading.Event()

        def trickle():
            sent = 10
            while not stop.is_set() and sent < len(head):
                for s in slow:
                    try:
                        s.sendall(head[sent:sent + 1])
                    except OSError:
                        pass
                sent += 1
                stop.wait(0.2)

        trickler = threading.Thread(target=trickle)
        trickler.start()
        took = []
        try:
            for _ in range(5):
                start = time.monotonic()
                failure = via_http(http_port, origin_port)
                took.append(time.monotonic() - start)
                check(failure is None, f"a request beside the slow heads failed: {failure}")
        finally:
            stop.set()
            trickler.join(10)
        print("answered beside 40 slow heads in " + ", ".join(f"{t:.2f} s" for t in took))
        check(max(took) < ANSWERED_WITHIN,
              f"requests beside slow heads waited {max(took):.1f} s")
        check(client.stop() == 0, "the client did not end with 0")
    finally:
        for s in slow:
            s.close()
        origin.shutdown()
        origin.server_close()


if __name__ == "__main__":
    run(test)
