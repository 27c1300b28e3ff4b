"""Free ports on loopback for the Python tests and the benchmark (standard library only)."""
import fcntl
import os
import random
import socket
import tempfile

LOOPBACK = "127.0.0.1"


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            return int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def _bindable(port, udp_too):
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind((LOOPBACK, port))
        if udp_too:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                udp.bind((LOOPBACK, port))
    except OSError:
        return False
    return True


# Ports this process has handed out, each with a lock held while the process lives: two tests
# running side by side (or two servers of one test) never get the same port, even before
# either has bound it.
_RESERVATIONS = {}
_RESERVATION_FOLDER = os.path.join(tempfile.gettempdir(), "halyard-test-ports")


def _reserve(port):
    if port in _RESERVATIONS:
        return False
    try:
        os.makedirs(_RESERVATION_FOLDER, mode=0o1777, exist_ok=True)
        fd = os.open(os.path.join(_RESERVATION_FOLDER, str(port)), os.O_RDWR | os.O_CREAT, 0o600)
    except OSError:  # a folder of another user's: this process's own record still holds
        _RESERVATIONS[port] = None
        return True
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _RESERVATIONS[port] = fd
    return True


def free_port(udp_too=False, attempts=200):
    """A TCP port on 127.0.0.1 where nothing listens right now. With `udp_too` the port is
    also free for UDP. It is picked below the system's range of ephemeral ports, so that the
    outgoing connections of tests running alongside cannot take it before it is used."""
    low = _ephemeral_low()
    for _ in range(attempts):
        if low is not None and low > 11024:
            port = random.randint(10000, low - 1)
        else:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
                tcp.bind((LOOPBACK, 0))
                port = tcp.getsockname()[1]
        if _bindable(port, udp_too) and _reserve(port):
            return port
    raise OSError("no free loopback port")
