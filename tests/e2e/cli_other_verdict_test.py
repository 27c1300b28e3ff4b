"""halyard-cli against a service that accepts the login with a version verdict the client cannot
keep a session for: the client logs out (the service sees it), shows the failure text and,
having nothing to start it again, ends with status 1."""
import socket
import threading

from e2e_harness import BLOCK, REQUEST_HEADER, STOPPED, TIME_FACTOR, check, run

RESPONSE_HEADER = b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
LOGIN_REQUEST_SIZE = 73
FAILED_TEXT = "message: 登录服务器失败， 请稍后登录或选择别的服务器登录!"


def complement(data):
    return bytes(b ^ 0xFF for b in data)


def server_packet(payload):
    block = bytes([4, len(payload) >> 8, len(payload) & 0xFF]) + bytes(BLOCK - 3)
    return RESPONSE_HEADER + complement(block + payload)


def status_record(kind, verdict):
    record = bytearray(46)
    record[0], record[1], record[2], record[3] = kind, verdict, 0, 2  # accepted, monthly
    record[6:8] = (8).to_bytes(2, "big")
    record[12:22] = b"2099-12-31"
    record[22:26] = (64).to_bytes(4, "big")
    record[26:30] = b"\x01\x02\x03\x04"
    return bytes(record)


class OtherVerdictService:
    """Answers the hello and the login request (verdict 4), then records what the client sends."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        # The client connects only after the service's start and the folder's set-up, several
        # program starts that take seconds each on a busy machine: the wait is the test's own
        # limit, so it never ends before the test does.
        self.listener.settimeout(60 * TIME_FACTOR)
        self.port = self.listener.getsockname()[1]
        self.after_login = []
        self.done = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            self.done.set()
            return
        connection.settimeout(10 * TIME_FACTOR)
        pending = b""
        logged_in = False
        try:
            while True:
                data = connection.recv(4096)
                if not data:
                    break
                pending += data
                while len(pending) >= REQUEST_HEADER + BLOCK:
                    block = complement(pending[REQUEST_HEADER:REQUEST_HEADER + BLOCK])
                    end = REQUEST_HEADER + BLOCK + ((block[1] << 8) | block[2])
                    if len(pending) < end:
                        break
                    payload = complement(pending[REQUEST_HEADER + BLOCK:end])
                    pending = pending[end:]
                    if logged_in:
                        self.after_login.append(payload)
                    elif len(payload) == 0:
                        connection.sendall(server_packet(status_record(0, 0)))
                    elif len(payload) == LOGIN_REQUEST_SIZE:
                        connection.sendall(server_packet(status_record(1, 4)))
                        logged_in = True
        except OSError:
            pass
        connection.close()
        self.done.set()


def test(scenario):
    service = OtherVerdictService()
    server = scenario.server(extra=["--server-list",
                                    scenario.served_list([(1, "verdict4", service.port)])])
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)

    client = scenario.client(folder)
    client.wait_for("^" + FAILED_TEXT + "$")
    status = client.process.wait(15)
    client.output.wait_closed(5)
    check(status == 1, f"exit status {status}, not 1 (at rest, nothing to start it again)")
    check(service.done.wait(10), "the client left the connection open")
    check(service.after_login == [bytes([2, 7])],
          f"the service saw {service.after_login!r} after the login, not one logout")
    check(client.output.lines[-1] == STOPPED,
          f"last line is not the stopped state: {client.output.lines[-1]!r}")


if __name__ == "__main__":
    run(test)
