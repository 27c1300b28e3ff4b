#!/usr/bin/env python3
"""Halyard's end-to-end benchmark on loopback, every way to the origin side by side in one run:
directly, through Halyard's SOCKS5 and HTTP ports, through the SOCKS5 port of a client whose
rules send everything direct, through microsocks, through a shadowsocks-libev pair and through
tinyproxy; the bulk rounds also through one and through two plain copying relays and through
one splicing relay, for what the machine allows. Writes the results as JSON, the "End-to-end"
section of docs/performance.md and a chart. bench/run.sh is the way to run it."""
import argparse
import os
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing of the run is left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import measure  # noqa: E402
import peers  # noqa: E402
import report  # noqa: E402


def parse_arguments():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="build tree with halyard-server and -cli")
    parser.add_argument("--peer", required=True, help="the loopback_peer program")
    parser.add_argument("--bulk-mib", type=int, default=512, help="size of one bulk GET")
    parser.add_argument("--rounds", type=int, default=5, help="bulk rounds")
    parser.add_argument("--cost-count", type=int, default=100,
                        help="small requests per way for the CPU time per request")
    parser.add_argument("--first-byte-count", type=int, default=40,
                        help="small requests per way for the time to first byte")
    parser.add_argument("--ways", type=int, default=50, help="transfers at once")
    parser.add_argument("--way-mib", type=int, default=4, help="size of each concurrent GET")
    parser.add_argument("--udp-rounds", type=int, default=6, help="UDP rounds")
    parser.add_argument("--udp-seconds", type=float, default=2, help="one UDP round")
    parser.add_argument("--limit", type=int, default=120, help="time limit of one transfer (s)")
    parser.add_argument("--json", default=None, help="where the raw results go")
    parser.add_argument("--markdown", default=os.path.join(root, "docs", "performance.md"))
    parser.add_argument("--chart", default=os.path.join(root, "docs", "perf", "e2e.png"))
    parser.add_argument("--only", default=None,
                        help="comma-separated ways to measure (default: all), for a look at one")
    parser.add_argument("--bursts", default="30,100",
                        help="comma-separated sizes of the bursts of small requests")
    parser.add_argument("--burst-rounds", type=int, default=3, help="rounds of each burst")
    parser.add_argument("--burst-only", action="store_true",
                        help="measure only the bursts and write only their section")
    parser.add_argument("--bulk-only", action="store_true",
                        help="measure only the bulk rounds and write only the section of the "
                             "direct path's bulk")
    parser.add_argument("--no-docs", action="store_true", help="leave docs/ as it is")
    args = parser.parse_args()
    args.build, args.peer = os.path.abspath(args.build), os.path.abspath(args.peer)
    return args


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def measure_bursts(args, proxies, origin):
    """Each burst size, the ways taking turns; a pause before each burst lets every
    listener's accept rate bound fill up again, as between two pages."""
    sizes = [int(n) for n in args.bursts.split(",") if n]
    ways = [p for p in proxies if not p.url_port]
    bursts = {str(n): {p.name: [] for p in ways} for n in sizes}
    for round_number in range(args.burst_rounds):
        for count in sizes:
            for proxy in ways:
                time.sleep(2)
                got = measure.burst(proxy, origin.port, count, args.limit)
                bursts[str(count)][proxy.name].append(got)
                log(f"burst {round_number + 1}/{args.burst_rounds} of {count} {proxy.label}: "
                    f"{got['completed']}/{count} answered in {got['seconds']:.2f} s")
    return bursts


def run(args, work):
    procs = peers.Processes(work)

    def on_signal(number, _frame):
        raise KeyboardInterrupt(f"signal {number}")

    signal.signal(signal.SIGTERM, on_signal)
    results = {"started": time.strftime("%Y-%m-%d %H:%M:%S %Z"), "load_start":
               measure.load_average(), "settings": vars(args).copy()}
    try:
        origin, echo = peers.start_origin(procs, args.peer)
        proxies = [peers.direct()]
        proxies += peers.start_halyard(procs, args.build, work)
        proxies += peers.start_microsocks(procs)
        proxies += peers.start_shadowsocks(procs)
        proxies += peers.start_tinyproxy(procs, work)
        proxies += peers.start_plain_relays(procs, args.peer, origin)
        if args.only:
            wanted = set(args.only.split(","))
            proxies = [p for p in proxies if p.name in wanted]
        results["ways"] = {p.name: p.label for p in proxies}
        log("started: " + ", ".join(p.label for p in proxies))
        if not args.bulk_only:
            results["bursts"] = measure_bursts(args, proxies, origin)
        if args.burst_only:
            return results

        size = args.bulk_mib * measure.MIB
        bulk = {p.name: [] for p in proxies}
        for round_number in range(args.rounds):
            for proxy in proxies:
                got = measure.bulk(proxy, origin, size, args.limit)
                bulk[proxy.name].append(got)
                shown = (f"{got['mib_s']:.0f} MiB/s, {got['cpu_per_gib']:.2f} CPU s/GiB "
                         f"(origin + curl {got['ends_cpu_per_gib']:.2f}), load {got['load']:.1f}"
                         if got["ok"] else f"failed: {got['detail']}")
                log(f"bulk {round_number + 1}/{args.rounds} {proxy.label}: {shown}")
        results["bulk"] = bulk
        if args.bulk_only:
            results.update(first_byte={}, concurrent={}, udp={})
            return results
        proxies = [p for p in proxies if not p.url_port]  # the references end here

        log("time to first byte")
        results["first_byte"] = measure.first_bytes(args.peer, proxies, origin.port,
                                                    args.first_byte_count, gap=0.3, limit=900)
        for proxy in proxies:
            med = measure.median(results["first_byte"][proxy.name])
            log(f"first byte {proxy.label}: "
                + (f"{med * 1000:.2f} ms" if med is not None else "failed"))
        results["connection_cost"] = {}
        for proxy in proxies:
            if not proxy.pids:
                continue
            got = measure.connection_cost(args.peer, proxy, origin.port, args.cost_count, limit=120)
            results["connection_cost"][proxy.name] = got
            log(f"CPU per small request {proxy.label}: "
                + (f"{got['cpu_ms']:.3f} ms" if got else "failed"))

        results["concurrent"] = {}
        for proxy in proxies:
            got = measure.concurrent(proxy, origin.port, args.ways, args.way_mib * measure.MIB,
                                     args.limit)
            results["concurrent"][proxy.name] = got
            log(f"{args.ways} at once {proxy.label}: {got['completed']} done in "
                f"{got['seconds']:.2f} s, {got['mib_s']:.0f} MiB/s")

        udp_ways = [p for p in proxies if p.name == "direct" or p.socks_port]
        udp = {p.name: [] for p in udp_ways}
        for round_number in range(args.udp_rounds):
            for proxy in udp_ways:
                got = measure.udp_round_trips(args.peer, proxy, echo, args.udp_seconds)
                udp[proxy.name].append(got)
                cpu = f", {got['cpu_us']:.0f} µs CPU each" if got and got["cpu_us"] else ""
                log(f"udp {round_number + 1}/{args.udp_rounds} {proxy.label}: "
                    + (f"{got['per_second']:.0f}/s, {got['lost']} lost{cpu}" if got else "failed"))
        results["udp"] = udp
    finally:
        results["load_end"] = measure.load_average()
        procs.stop_all()
    return results


def main():
    args = parse_arguments()
    work = tempfile.mkdtemp(prefix="halyard-e2e-")
    log(f"work folder (logs): {work}")
    results = run(args, work)
    json_path = args.json or os.path.join(work, "results.json")
    report.save_results(results, json_path, log)
    if args.bulk_only:
        if not args.no_docs:
            report.write_direct_section(results, args.markdown)
            log(f"written: {args.markdown}")
        print(report.direct_table(results))
        return 0
    if args.burst_only:
        if not args.no_docs:
            report.write_burst_section(results, args.markdown)
            log(f"written: {args.markdown}")
        print(report.burst_table(results))
        return 0
    summary = report.summarise(results)
    print(report.targets_table(summary))
    if not args.no_docs:
        report.write_burst_section(results, args.markdown)
        report.write_chart(summary, args.chart, work)
        report.write_section(results, summary, args.markdown, args.chart)
        log(f"written: {args.markdown}, {args.chart}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
