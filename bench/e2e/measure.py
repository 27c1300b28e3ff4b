"""The measurements of the end-to-end benchmark, each bounded in time."""
import os
import resource
import socket
import statistics
import struct
import subprocess
import threading
import time

from peers import LOOPBACK

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
GIB = 1 << 30
MIB = 1 << 20


def cpu_seconds(pid):
    """User and system time of a process, all its threads, and its waited-for children."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            # the command name may hold spaces; the fields after it are fixed
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    utime, stime, cutime, cstime = (int(v) for v in fields[11:15])
    return (utime + stime + cutime + cstime) / CLOCK_TICKS


def cpu_by_role(proxy):
    return {role: cpu_seconds(pid) for role, pid in proxy.pids.items()}


def runnable_tasks():
    """Tasks running or ready to run on the machine right now, this process not counted."""
    with open("/proc/stat") as stat:
        for line in stat:
            if line.startswith("procs_running"):
                return int(line.split()[1]) - 1
    return 0


def load_average():
    with open("/proc/loadavg") as avg:
        return float(avg.read().split()[0])


def curl(proxy, url, limit):
    """One GET through `proxy`; the transfer's size, total time and time to first byte."""
    argv = ["curl", "-s", "-o", "/dev/null", "--max-time", str(limit),
            "-w", "%{http_code} %{size_download} %{time_total} %{time_starttransfer}",
            *proxy.curl_proxy, url]
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=limit + 10)
    except subprocess.TimeoutExpired:
        return None
    try:
        code, size, total, first = done.stdout.split()
    except ValueError:
        return None
    return {"code": int(code), "size": int(size), "total": float(total),
            "first_byte": float(first), "exit": done.returncode}


def origin_url(origin, size):
    return f"http://{LOOPBACK}:{origin}/bytes/{size}"


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def bulk(proxy, origin, size, limit):
    """One bulk GET; MiB/s, the proxy's CPU seconds per GiB (split by process) and those of
    the two ends (the origin and curl), which share the machine's cores with the proxy."""
    before = cpu_by_role(proxy)
    ends_before = cpu_seconds(origin.pid) + children_cpu_seconds()
    load = load_average()
    runnable = runnable_tasks()
    got = curl(proxy, origin_url(proxy.url_port or origin.port, size), limit)
    after = cpu_by_role(proxy)
    ends = cpu_seconds(origin.pid) + children_cpu_seconds() - ends_before
    if got is None or got["exit"] != 0 or got["code"] != 200 or got["size"] != size:
        return {"ok": False, "detail": got}
    gib = size / GIB
    split = {role: (after[role] - before[role]) / gib for role in before}
    return {"ok": True, "mib_s": size / MIB / got["total"], "cpu_per_gib": sum(split.values()),
            "cpu_split": split, "ends_cpu_per_gib": ends / gib, "load": load,
            "runnable": runnable,
            "load_after": load_average()}


def first_bytes(peer, proxies, origin_port, count, gap, limit):
    """Milliseconds from the connect to the first byte of a 64-byte GET on a new connection,
    `count` times per proxy, the proxies taking turns; the requests to one port are at least `gap`
    seconds apart, so that a listener's pause after each accept is not counted."""
    argv = [peer, "first-byte", str(origin_port), str(count), str(int(gap * 1000)),
            *(p.probe for p in proxies)]
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        return {p.name: [] for p in proxies}
    series = {}
    for proxy, line in zip(proxies, done.stdout.splitlines()):
        samples = line.split()[1:]
        series[proxy.name] = [float(v) / 1000 for v in samples if v != "failed"]
    return series


def connection_cost(peer, proxy, origin_port, count, limit):
    """The proxy's CPU time per small request on a new connection, the requests one after
    another (a listener's pause after each accept is waited out, not counted)."""
    before = cpu_by_role(proxy)
    try:
        done = subprocess.run([peer, "first-byte", str(origin_port), str(count), "0",
                               proxy.probe], capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    answered = sum(1 for v in done.stdout.split()[1:] if v != "failed")
    after = cpu_by_role(proxy)
    if not answered:
        return None
    return {"cpu_ms": sum(after[r] - before[r] for r in before) * 1000 / answered,
            "answered": answered}


def concurrent(proxy, origin_port, ways, size, limit):
    """`ways` GETs of `size` bytes at once, each on its own connection: the time until the
    last one ended and the aggregate MiB/s."""
    argv = ["curl", "-s", "-o", "/dev/null", "--max-time", str(limit),
            "-w", "%{http_code} %{size_download}", *proxy.curl_proxy, origin_url(origin_port, size)]
    before = cpu_by_role(proxy)
    start = time.monotonic()
    running = [subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True) for _ in range(ways)]
    completed = 0
    for proc in running:
        try:
            out, _ = proc.communicate(timeout=max(1.0, start + limit + 10 - time.monotonic()))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            continue
        if proc.returncode == 0 and out.split() == ["200", str(size)]:
            completed += 1
    took = time.monotonic() - start
    after = cpu_by_role(proxy)
    cpu = sum(after[r] - before[r] for r in before)
    return {"ways": ways, "completed": completed, "seconds": took,
            "mib_s": completed * size / MIB / took,
            "cpu_per_gib": cpu / (completed * size / GIB) if completed else None}


def udp_round_trips(peer, proxy, echo, seconds):
    """Round trips per second through the proxy's UDP ASSOCIATE (directly for "direct") and
    the proxy's CPU time per round trip."""
    argv = [peer, "udp-rtt", str(echo), str(seconds)]
    if proxy.socks_port:
        argv.append(str(proxy.socks_port))
    before = cpu_by_role(proxy)
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=seconds + 20)
    except subprocess.TimeoutExpired:
        return None
    after = cpu_by_role(proxy)
    if done.returncode != 0:
        return None
    values = dict(item.split("=") for item in done.stdout.split())
    trips = int(values["round_trips"])
    cpu = sum(after[r] - before[r] for r in before)
    return {"per_second": trips / float(values["seconds"]), "lost": int(values["lost"]),
            "cpu_us": cpu * 1e6 / trips if trips and proxy.pids else None}


def median(values):
    return statistics.median(values) if values else None


BURST_BYTES = 1024  # a small request of a page: its bytes hardly count, its connection does


def _receive_until(sock, marker):
    data = b""
    while marker not in data:
        piece = sock.recv(65536)
        if not piece:
            raise OSError("closed early")
        data += piece
    return data


def _small_get(probe, origin_port, limit):
    """One GET of BURST_BYTES on a new connection through the way `probe` names (as
    loopback_peer's first-byte takes it); True when the whole body came."""
    kind, _, port = probe.partition(":")
    path = f"/bytes/{BURST_BYTES}"
    with socket.create_connection((LOOPBACK, int(port) if port else origin_port),
                                  timeout=limit) as sock:
        if kind == "socks5":
            sock.sendall(b"\x05\x01\x00")
            if _receive_exactly(sock, 2) != b"\x05\x00":
                return False
            sock.sendall(b"\x05\x01\x00\x01" + socket.inet_aton(LOOPBACK) +
                         struct.pack(">H", origin_port))
            if _receive_exactly(sock, 10)[1] != 0:
                return False
        elif kind == "connect":
            sock.sendall(f"CONNECT {LOOPBACK}:{origin_port} HTTP/1.1\r\n"
                         f"Host: {LOOPBACK}:{origin_port}\r\n\r\n".encode())
            status = _receive_until(sock, b"\r\n\r\n").split(b"\r\n", 1)[0]
            if not (status.startswith(b"HTTP/1.") and status[8:13] == b" 200 "):
                return False
        if kind == "http":
            path = f"http://{LOOPBACK}:{origin_port}{path}"
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {LOOPBACK}:{origin_port}\r\n"
                     "Connection: close\r\n\r\n".encode())
        answer = b""
        while True:
            piece = sock.recv(65536)
            if not piece:
                break
            answer += piece
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.startswith(b"HTTP/1.1 200") and len(body) == BURST_BYTES


def _receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            raise OSError("closed early")
        data += piece
    return data


def burst(proxy, origin_port, count, limit):
    """`count` small GETs started at once, each on a new connection, as a browser opens a page:
    the time until the last one is answered. The requests are threads of this process, so
    that starting them costs little next to what is measured."""
    results = []
    lock = threading.Lock()
    ready = threading.Barrier(count + 1)

    def one():
        ready.wait()
        try:
            ok = _small_get(proxy.probe, origin_port, limit)
        except OSError:
            ok = False
        with lock:
            results.append(ok)

    threads = [threading.Thread(target=one, daemon=True) for _ in range(count)]
    for thread in threads:
        thread.start()
    ready.wait()
    start = time.monotonic()
    for thread in threads:
        thread.join(max(0.1, start + limit + 10 - time.monotonic()))
    took = time.monotonic() - start
    return {"ways": count, "completed": sum(results), "seconds": took}
