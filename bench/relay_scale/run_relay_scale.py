#!/usr/bin/env python3
"""The relay-scale benchmark on loopback, halyard-server beside ss-server in one run: N idle
relays opened and held (memory per relay from RSS), the time to first byte of new relays while
they are held, and bulk throughput through one relay for this build and a baseline build.
Writes the "Relay scale" section of docs/performance.md. bench/relay_scale.sh is the way to
run it."""
import argparse
import hashlib
import math
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "e2e"))

import peers  # noqa: E402
import report  # noqa: E402

SECTION_TITLE = "## Relay scale"
# Descriptors a service needs besides two per relay: its listeners, standard streams, the
# session's control connection and the first-byte relay being timed, with room to spare.
SPARE_DESCRIPTORS = 64


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True, help="halyard-server of this build")
    parser.add_argument("--program", required=True, help="the relay_scale program")
    parser.add_argument("--baseline-server", default=None, help="halyard-server to compare bulk with")
    parser.add_argument("--baseline-label", default="baseline")
    parser.add_argument("--build-label", default="this build")
    parser.add_argument("--count", type=int, default=10000, help="relays held at once")
    parser.add_argument("--first-bytes", type=int, default=200, help="new relays timed")
    parser.add_argument("--threads", type=int, default=8, help="relays opened at once")
    parser.add_argument("--bulk-mib", type=int, default=512)
    parser.add_argument("--bulk-rounds", type=int, default=5)
    parser.add_argument("--open-limit", type=int, default=900, help="seconds to open them all")
    parser.add_argument("--command", default="bench/relay_scale.sh", help="as the docs show it")
    parser.add_argument("--json", default=None)
    parser.add_argument("--markdown", default=os.path.join(ROOT, "docs", "performance.md"))
    parser.add_argument("--no-docs", action="store_true")
    return parser.parse_args()


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def status_field(pid, name):
    """A number from /proc/PID/status (VmRSS in KiB, Threads)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def rss_kib(pid):
    return status_field(pid, "VmRSS")


def relay_count(wanted):
    """The relays both services can hold under this machine's open-file limit, and why."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # the children inherit it
    allowed = (hard - SPARE_DESCRIPTORS) // 2 if hard != resource.RLIM_INFINITY else wanted
    if wanted <= allowed:
        return wanted, None
    return allowed, (f"the hard open-file limit is {hard} per process and a service holds two "
                     f"descriptors per relay (to the client and to the origin), so {allowed} "
                     f"relays, not {wanted}, for both services alike")


def source_addresses(connections):
    """Loopback source addresses enough that no address runs short of ephemeral ports to one
    destination (with room for connections still in TIME_WAIT from earlier phases)."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
        low, high = (int(v) for v in ports.read().split())
    per_address = (high - low + 1) // 2
    many = max(2, math.ceil(connections / per_address) + 1)
    return [f"127.0.0.{i}" for i in range(2, 2 + many)]


class Holder:
    """A relay_scale hold process: its commands and its answers, each within a limit."""

    def __init__(self, procs, name, argv, env):
        self.log = open(procs.log_path(name), "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, env=env, start_new_session=True)
        procs.started.append((name, self.proc, self.log))
        self.pending = b""

    def line(self, limit):
        deadline = time.monotonic() + limit
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise peers.StartError(f"no answer within {limit} s")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise peers.StartError(f"the holder ended with {self.proc.wait(5)}")
                self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode().split()

    def ask(self, command, limit):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        return self.line(limit)

    def quit(self):
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            pass  # Processes.stop_all ends it


def open_and_hold(args, procs, name, way, service_pids, origin_port, count, sources, env):
    """Opens `count` relays through `way` and keeps them; RSS of each service process before
    and while they are held. The holder, and the result so far."""
    before = {role: rss_kib(pid) for role, pid in service_pids.items()}
    started = time.monotonic()
    holder = Holder(procs, f"hold-{name}", [args.program, "hold", way, str(origin_port),
                                             str(count), str(args.threads), ",".join(sources)],
                    env)
    held = holder.line(args.open_limit)
    opened, failed = int(held[1]), int(held[2])
    open_seconds = time.monotonic() - started
    log(f"{name}: {opened} relays open in {open_seconds:.0f} s, {failed} failed "
        + " ".join(held[3:]))
    alive = int(holder.ask("touch", 300)[1])
    held_rss = {role: rss_kib(pid) for role, pid in service_pids.items()}
    threads = {role: status_field(pid, "Threads") for role, pid in service_pids.items()}
    log(f"{name}: {alive} alive; RSS " + ", ".join(
        f"{role} {before[role]} -> {held_rss[role]} KiB" for role in service_pids))
    return holder, {
        "opened": opened, "failed": failed, "open_seconds": open_seconds, "alive": alive,
        "rss_before": before, "rss_held": held_rss, "threads_held": threads,
        "per_relay_kib": {role: (held_rss[role] - before[role]) / alive if alive else None
                          for role in service_pids},
        "first_byte_ms": [], "first_byte_failed": 0}


def first_bytes(args, holders, results):
    """The first byte of new relays while every way holds its relays, the ways taking turns
    in small batches so that they share the machine's state."""
    batch = 10
    done = 0
    while done < args.first_bytes:
        many = min(batch, args.first_bytes - done)
        for name, holder in holders.items():
            times = holder.ask(f"ttfb {many}", 300)[1:]
            got = results[name]
            got["first_byte_ms"] += [float(v) for v in times if v != "failed"]
            got["first_byte_failed"] += sum(1 for v in times if v == "failed")
        done += many
    for name, holder in holders.items():
        got = results[name]
        got["alive_after"] = int(holder.ask("touch", 300)[1])
        samples = got["first_byte_ms"]
        shown = (f"median {median(samples):.3f} ms, p99 {p99(samples):.3f} ms"
                 if samples else "none answered")
        log(f"{name}: first byte {shown}, "
            f"{got['first_byte_failed']} failed; {got['alive_after']} still alive after")


def median(values):
    if not values:
        return None
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def p99(values):
    """Nearest rank."""
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.99 * len(ordered)) - 1)]


def start_server(procs, name, server, work):
    accounts = os.path.join(work, "accounts.txt")
    if not os.path.exists(accounts):
        digest = hashlib.md5(peers.BENCH_PASSWORD.encode()).hexdigest()
        with open(accounts, "w") as out:
            out.write(f"{peers.BENCH_ACCOUNT} {digest} 2 65535 2099-12-31 1024\n")
    control, listing = peers.free_port(), peers.free_port()
    argv = [server, "serve", "--accounts", accounts, "--allow-private", "--no-admin",
            "--control-address", peers.LOOPBACK, "--control-port", str(control),
            "--list-address", peers.LOOPBACK, "--list-port", str(listing)]
    proc = procs.start(name, argv)
    peers.wait_until(lambda: peers.tcp_open(control), 15, proc, name)
    return proc, control


def start_program(procs, name, args, mode):
    port = peers.free_port()
    proc = procs.start(name, [args.program, mode, str(port)])
    peers.wait_until(lambda: peers.tcp_open(port), 10, proc, name)
    return port


def bulk_once(args, way, origin_port, env):
    argv = [args.program, "bulk", way, str(origin_port), str(args.bulk_mib)]
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=330, env=env)
    except subprocess.TimeoutExpired:
        return None
    words = done.stdout.split()
    return float(words[1]) if done.returncode == 0 and len(words) == 2 else None


def run(args, work, count, why):
    procs = peers.Processes(work)
    env = dict(os.environ, HALYARD_BENCH_ACCOUNT=peers.BENCH_ACCOUNT,
               HALYARD_BENCH_PASSWORD=peers.BENCH_PASSWORD)
    sources = source_addresses(count + args.first_bytes)
    results = {"started": time.strftime("%Y-%m-%d %H:%M:%S %Z"), "count": count,
               "count_why": why, "sources": sources, "settings": vars(args).copy()}
    try:
        log(f"holding {count} relays per service, from {', '.join(sources)}")
        origin = start_program(procs, "origin-halyard", args, "origin")
        server, control = start_server(procs, "halyard-server", args.server, work)
        holders = {}
        holders["halyard"], results["halyard"] = open_and_hold(
            args, procs, "halyard", f"halyard:{control}", {"halyard-server": server.pid}, origin,
            count, sources, env)
        origin = start_program(procs, "origin-ss", args, "origin")
        # ss-server's own idle limit (-t, 60 s by default) stays: the holder touches every
        # relay well within it.
        limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        ss = peers.start_shadowsocks(procs, extra=("-n", str(limit)))[0]
        holders["shadowsocks"], results["shadowsocks"] = open_and_hold(
            args, procs, "shadowsocks", f"socks5:{ss.socks_port}", ss.pids, origin, count,
            sources, env)
        first_bytes(args, holders, results)
        for holder in holders.values():
            holder.quit()

        bulk_origin = start_program(procs, "bulk-origin", args, "bulk-origin")
        ways = {"current": (args.build_label, f"halyard:{control}")}
        if args.baseline_server:
            _, baseline_control = start_server(procs, "halyard-server-baseline",
                                               args.baseline_server, work)
            ways["baseline"] = (args.baseline_label, f"halyard:{baseline_control}")
        ways["shadowsocks"] = ("shadowsocks-libev", f"socks5:{ss.socks_port}")
        results["bulk"] = {key: {"label": label, "mib_s": []} for key, (label, _) in ways.items()}
        for round_number in range(args.bulk_rounds):
            for key, (label, way) in ways.items():
                got = bulk_once(args, way, bulk_origin, env)
                results["bulk"][key]["mib_s"].append(got)
                log(f"bulk {round_number + 1}/{args.bulk_rounds} {label}: "
                    + (f"{got:.0f} MiB/s" if got else "failed"))
    finally:
        procs.stop_all()
    return results


def targets(results):
    mine, theirs = results["halyard"], results["shadowsocks"]
    rows = []
    a, b = mine["per_relay_kib"]["halyard-server"], theirs["per_relay_kib"]["ss-server"]
    rows.append(("Memory per held relay, service", f"{a:.1f} KiB" if a is not None else "—",
                 f"ss-server: {b:.1f} KiB" if b is not None else "—", "at most 1x",
                 a is not None and b is not None and a <= b, a / b if a is not None and b else None))
    a, b = p99(mine["first_byte_ms"]), p99(theirs["first_byte_ms"])
    rows.append(("p99 time to first byte of a new relay while they are held",
                 f"{a:.2f} ms" if a else "—", f"ss-server via ss-local: {b:.2f} ms" if b else "—",
                 "at most 2x", bool(a and b and a <= 2 * b), a / b if a and b else None))
    bulk = results["bulk"]
    if "baseline" in bulk:
        a = median([v for v in bulk["current"]["mib_s"] if v])
        b = median([v for v in bulk["baseline"]["mib_s"] if v])
        rounds = [x / y for x, y in zip(bulk["current"]["mib_s"], bulk["baseline"]["mib_s"])
                  if x and y]
        rows.append(("Bulk through one relay (medians; ratio per round: "
                     + ", ".join(f"{r:.2f}" for r in rounds) + ")",
                     f"{a:.0f} MiB/s" if a else "—",
                     f"{bulk['baseline']['label']}: {b:.0f} MiB/s" if b else "—", "at least 1x",
                     bool(a and b and a >= b), a / b if a and b else None))
    lines = ["| Target | Halyard | Compared with | Ratio | Goal | Verdict |",
             "| --- | --- | --- | ---: | --- | --- |"]
    for what, mine_text, theirs_text, goal, ok, ratio in rows:
        ratio_text = f"{ratio:.2f}" if ratio is not None else "—"
        lines.append(f"| {what} | {mine_text} | {theirs_text} | {ratio_text} | {goal} | "
                     f"**{'PASS' if ok else 'FAIL'}** |")
    return "\n".join(lines)


def services_table(results):
    lines = ["| Process | Relays opened (failed) | Alive when measured / after | RSS before, KiB | "
             "RSS held, KiB | Per relay, KiB | Threads held | Opening took | First byte of the way, "
             "ms: median / p99 (failed) |",
             "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for key in ("halyard", "shadowsocks"):
        got = results[key]
        first = (f"{median(got['first_byte_ms']):.2f} / {p99(got['first_byte_ms']):.2f} "
                 f"({got['first_byte_failed']})" if got["first_byte_ms"] else "failed")
        for role in got["rss_before"]:
            per = got["per_relay_kib"][role]
            lines.append(f"| {role} | {got['opened']} ({got['failed']}) | {got['alive']} / "
                         f"{got['alive_after']} | {got['rss_before'][role]} | "
                         f"{got['rss_held'][role]} | {per:.1f} | {got['threads_held'][role]} | "
                         f"{got['open_seconds']:.0f} s | "
                         f"{first} |" if per is not None else f"| {role} | failed |")
    return "\n".join(lines)


def bulk_table(results):
    lines = ["| Build | MiB/s per round | Median |", "| --- | --- | ---: |"]
    for got in results["bulk"].values():
        rounds = ", ".join(f"{v:.0f}" if v else "failed" for v in got["mib_s"])
        middle = median([v for v in got["mib_s"] if v])
        lines.append(f"| {got['label']} | {rounds} | "
                     + (f"{middle:.0f} |" if middle else "— |"))
    return "\n".join(lines)


def write_section(results, markdown):
    machine = results["machine"]
    settings = results["settings"]
    versions = f"shadowsocks-libev {machine['versions']['shadowsocks-libev']}"
    why = ""
    if results["count_why"]:
        why = "\n\n" + textwrap.fill(results["count_why"][0].upper() + results["count_why"][1:]
                                     + ".", 96)
    text = f"""{SECTION_TITLE}

Many idle relays on one `halyard-server`, beside `ss-server` (shadowsocks-libev) on the same
machine in the same run, on loopback. `bench/relay_scale/relay_scale.cpp` logs in with the
tunnel code's packet writer and reader and opens SOCKS5 TCP relays straight at the service's
control port (the client's SOCKS5 port admits only a few connections a second by design);
for shadowsocks it opens SOCKS5 connections through `ss-local` to `ss-server`
(chacha20-ietf-poly1305). Every relay leads to a one-thread epoll origin on loopback and is
proved open by one request and its answer; the holder repeats that on every relay every 25 s,
within every idle limit on the way, and counts the relays still answering. The relays come
from {len(results['sources'])} loopback source addresses ({', '.join(results['sources'])}).

- **Per relay**: the service process's VmRSS (`/proc/PID/status`) while the relays are held
  minus VmRSS before the first was opened, divided by the relays alive when it was read.
  `ss-local`'s is shown apart; the goal compares the services.
- **First byte**: new relays one after another while both ways hold theirs, the ways taking
  turns in batches of 10, {settings['first_bytes']} per way; each timed from the start of the
  connect to the first byte of the origin's answer (the relay's opening and the SOCKS5
  exchange included). Halyard's way passes one process (the service), shadowsocks' two
  (`ss-local` and `ss-server`).
- **Bulk**: one GET through one relay, served from memory by `bench/e2e/http_origin.cpp`
  ({settings['bulk_mib']} MiB, {settings['bulk_rounds']} rounds, the builds taking turns). On a
  machine shared with other work single rounds vary by a fifth or more, so the ratio per
  round says more than the verdict.{why}

Reproduce (builds this tree and the baseline in Release, runs everything, rewrites this
section):

```sh
{settings['command']}
```

Run of {results['started']}, {results['count']} relays per service.
- Build: {settings['build_label']} (Release); baseline: {settings['baseline_label']}.
- Machine: {machine['cores']} cores, `{machine['cpu']}`, {machine['memory_gib']} GiB,
  Linux {machine['kernel']}; {versions}.
- Load average {results['load_start']:.1f} at the start and {results['load_end']:.1f} at the
  end (the machine is shared with other work).

### Targets

{targets(results)}

### Held relays

{services_table(results)}

### Bulk through one relay

{bulk_table(results)}
"""
    report.replace_section(markdown, SECTION_TITLE, text)


def main():
    args = parse_arguments()

    def on_signal(number, _frame):
        raise KeyboardInterrupt(f"signal {number}")  # the processes are ended on the way out

    signal.signal(signal.SIGTERM, on_signal)
    args.server, args.program = os.path.abspath(args.server), os.path.abspath(args.program)
    count, why = relay_count(args.count)
    if why:
        log(why)
    work = tempfile.mkdtemp(prefix="halyard-relay-scale-")
    log(f"work folder (logs): {work}")
    with open("/proc/loadavg") as avg:
        load_start = float(avg.read().split()[0])
    try:
        results = run(args, work, count, why)
    except KeyboardInterrupt as stop:
        log(f"interrupted ({stop}); every process it started has been ended")
        return 130
    except peers.StartError as error:
        log(f"failed: {error}; every process it started has been ended (logs in {work})")
        return 1
    with open("/proc/loadavg") as avg:
        results["load_end"] = float(avg.read().split()[0])
    results["load_start"] = load_start
    json_path = args.json or os.path.join(work, "results.json")
    report.save_results(results, json_path, log)
    print(targets(results))
    if not args.no_docs:
        write_section(results, args.markdown)
        log(f"written: {args.markdown}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
