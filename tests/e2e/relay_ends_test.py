"""How a connection's end travels through the headless client and the reference service: an
application that ends its sending still gets the whole answer (SOCKS5 CONNECT, HTTP CONNECT,
HTTP GET); a destination that resets reaches the application as a reset, never as a clean end
after cut-off data; a normal end stays a normal end; a half-closed relay whose other side
stays silent ends after the half-close wait; a service killed mid-transfer reaches the
application as a reset."""
import hashlib
import socket
import struct
import threading
import time

from e2e_harness import RUNNING, check, free_port, run, socks5_connect

ALLOW_PRIVATE = "--allow-private"
DEADLINE = 20  # seconds any one exchange may take


class Origin:
    """A loopback TCP server whose every connection is served by `serve(connection)`."""

    def __init__(self, serve):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.serve = serve
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve_one, args=(connection,), daemon=True).start()

    def _serve_one(self, connection):
        with connection:
            connection.settimeout(DEADLINE)
            try:
                self.serve(connection)
            except OSError:
                pass

    def close(self):
        self.listener.close()


def read_to_end(connection):
    data = bytearray()
    while True:
        piece = connection.recv(65536)
        if not piece:
            return bytes(data)
        data += piece


def read_request_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(4096)
        if not piece:
            break
        data += piece
    return data


def answer_length_and_digest(connection):
    """Reads to the end of what the application sent, then answers its length and SHA-256."""
    got = read_to_end(connection)
    connection.sendall(f"{len(got)} {hashlib.sha256(got).hexdigest()}\n".encode())


def reset_after_a_mebibyte(connection):
    """An HTTP/1.0 answer without a length, cut off by a reset after 1 MiB."""
    read_request_head(connection)
    connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
    connection.sendall(b"x" * (1 << 20))
    time.sleep(0.2)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


PAGE = b"<html>the whole page</html>\n" * 2000


def whole_page_then_close(connection):
    """An HTTP/1.0 answer without a length: the close is its end."""
    read_request_head(connection)
    connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + PAGE)


def silent_after_the_end(connection):
    """Reads to the end and then neither answers nor closes."""
    read_to_end(connection)
    time.sleep(DEADLINE)


def endless(connection):
    """Reads the request, then sends until the connection fails."""
    read_request_head(connection)
    chunk = bytes(range(256)) * 256
    while True:
        connection.sendall(chunk)


class Download:
    """Reads a connection to its end on a thread of its own, as a busy application does."""

    def __init__(self, s):
        self.s = s
        self.received = 0
        self.ended = None
        self.started = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while True:
                piece = self.s.recv(65536)
                if not piece:
                    self.ended = "end"
                    break
                self.received += len(piece)
                if self.received >= 1 << 20:
                    self.started.set()
        except ConnectionResetError:
            self.ended = "reset"
        except OSError as error:
            self.ended = f"error {error}"
        self.started.set()

    def result(self):
        self.thread.join(DEADLINE)
        self.s.close()
        return self.ended


def http_connect(http_port, port):
    s = socket.create_connection(("127.0.0.1", http_port), timeout=DEADLINE)
    s.sendall(f"CONNECT 127.0.0.1:{port} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    head = read_request_head(s)
    check(head.startswith(b"HTTP/1.1 200"), f"HTTP CONNECT refused: {head!r}")
    return s


def http_get(http_port, port):
    """A GET sent whole; the caller reads the answer (head included)."""
    s = socket.create_connection(("127.0.0.1", http_port), timeout=DEADLINE)
    s.sendall(f"GET http://127.0.0.1:{port}/ HTTP/1.0\r\n\r\n".encode())
    return s


def receive_all(s):
    """What arrives up to the end, and how it ended: "end" or "reset"."""
    data = bytearray()
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                return bytes(data), "end"
            data += piece
    except ConnectionResetError:
        return bytes(data), "reset"


def test(scenario):
    server = scenario.server(extra=[ALLOW_PRIVATE])
    folder = scenario.folder()
    socks_port, http_port = free_port(), free_port()
    scenario.prepare_client(folder, server.list_port, socks_port=socks_port, http_port=http_port)
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")

    tunnels = [("SOCKS5 CONNECT", lambda port: socks5_connect(socks_port, port, DEADLINE)),
               ("HTTP CONNECT", lambda port: http_connect(http_port, port))]

    def page_requests(port):
        """A GET of the origin's page through each way in: a tunnel, or the HTTP proxy."""
        for what, open_tunnel in tunnels:
            s = open_tunnel(port)
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            yield what, s
        yield "HTTP GET", http_get(http_port, port)

    # The application's end of sending travels on; the answer still comes back whole.
    origin = Origin(answer_length_and_digest)
    for what, open_tunnel in tunnels:
        for size in (0, 100, 8 << 20):
            body = (bytes(range(251)) * (size // 251 + 1))[:size]
            s = open_tunnel(origin.port)
            s.sendall(body)
            s.shutdown(socket.SHUT_WR)
            answer, ended = receive_all(s)
            s.close()
            want = f"{len(body)} {hashlib.sha256(body).hexdigest()}\n".encode()
            check(answer == want and ended == "end",
                  f"{what}, {size} bytes then the end: got {answer!r} ({ended})")
    origin.close()

    # A GET whose sender ends after the request gets the whole page and a normal end.
    origin = Origin(whole_page_then_close)
    for what, s in page_requests(origin.port):
        s.shutdown(socket.SHUT_WR)
        answer, ended = receive_all(s)
        s.close()
        check(answer.endswith(PAGE) and ended == "end",
              f"{what}: the page after the end of the request: {len(answer)} bytes ({ended})")
    origin.close()

    # A destination that resets after 1 MiB: the application sees a reset.
    origin = Origin(reset_after_a_mebibyte)
    for what, s in page_requests(origin.port):
        answer, ended = receive_all(s)
        s.close()
        check(ended == "reset", f"{what}: a destination reset after {len(answer)} bytes "
                                f"reached the application as a normal end")
    origin.close()

    # A half-closed relay whose other side stays silent ends after the half-close wait
    # (4 s under the test timings), not after the relay's 70 s.
    origin = Origin(silent_after_the_end)
    for what, open_tunnel in tunnels:
        s = open_tunnel(origin.port)
        s.shutdown(socket.SHUT_WR)
        start = time.monotonic()
        answer, ended = receive_all(s)
        took = time.monotonic() - start
        s.close()
        check(answer == b"" and took < 10,
              f"{what}: a silent half-closed relay lasted {took:.1f} s ({ended})")
    origin.close()

    # The service is killed while a download runs through each tunnel: the tunnel connections
    # end between packets like a normal end, but the application sees a reset.
    origin = Origin(endless)
    downloads = []
    for what, open_tunnel in tunnels:
        s = open_tunnel(origin.port)
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        downloads.append((what, Download(s)))
    for what, download in downloads:
        check(download.started.wait(DEADLINE) and download.ended is None,
              f"{what}: the download did not start ({download.ended})")
    server.kill()
    for what, download in downloads:
        ended = download.result()
        check(ended == "reset", f"{what}: a killed service ended the download with {ended} "
                                f"after {download.received} bytes")
    origin.close()

    check(client.stop() == 0, "the client did not end with 0")


if __name__ == "__main__":
    run(test)
