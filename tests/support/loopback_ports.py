"""Free ports on loopback for the Python tests and the benchmark (standard library only)."""
import socket

LOOPBACK = "127.0.0.1"


def free_port(udp_too=False, attempts=50):
    """A TCP port on 127.0.0.1 where nothing listens right now: the system picks it for a socket
    that is closed again at once. With `udp_too` the port is also free for UDP."""
    for _ in range(attempts):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind((LOOPBACK, 0))
            port = tcp.getsockname()[1]
            if not udp_too:
                return port
            try:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                    udp.bind((LOOPBACK, port))
            except OSError:
                continue
            return port
    raise OSError("no free loopback port")
