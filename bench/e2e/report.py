"""Turns the end-to-end results into the targets, the tables of docs/performance.md and a
gnuplot chart."""
import json
import os
import platform
import re
import subprocess
import time

from measure import median

SECTION_TITLE = "## End-to-end"
NOTES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reading.md")

# (what, measured way, compared with, metric, "min" = ratio at least / "max" = at most, bound)
TARGETS = [
    ("SOCKS5 bulk throughput", "halyard-socks", "shadowsocks", "bulk", "min", 1.5),
    ("HTTP bulk throughput, GET", "halyard-http", "tinyproxy", "bulk", "min", 2.0),
    ("HTTP bulk throughput, CONNECT", "halyard-connect", "tinyproxy-connect", "bulk", "min", 2.0),
    ("CPU per GiB, SOCKS5", "halyard-socks", "shadowsocks", "cpu", "below", 1.0),
    ("CPU per GiB, HTTP GET", "halyard-http", "shadowsocks", "cpu", "below", 1.0),
    ("CPU per GiB, HTTP CONNECT", "halyard-connect", "shadowsocks", "cpu", "below", 1.0),
    ("Small-request time to first byte, SOCKS5", "halyard-socks", "shadowsocks", "first_byte",
     "max", 1.5),
    ("Small-request time to first byte, HTTP GET", "halyard-http", "shadowsocks", "first_byte",
     "max", 1.5),
    ("UDP round trips per second", "halyard-socks", "shadowsocks", "udp", "min", 1.0),
]


def _ok_bulk(runs):
    return [r for r in runs if r and r.get("ok")]


def summarise(results):
    ways = {}
    for name, label in results["ways"].items():
        way = {"label": label}
        runs = _ok_bulk(results["bulk"].get(name, []))
        speeds = [r["mib_s"] for r in runs]
        way["bulk"] = median(speeds)
        way["bulk_range"] = (min(speeds), max(speeds)) if speeds else None
        way["bulk_failed"] = len(results["bulk"].get(name, [])) - len(runs)
        way["ends_cpu"] = median([r["ends_cpu_per_gib"] for r in runs])
        if name != "direct" and runs:
            # The split is that of the run whose total is the median, so that its parts add up.
            middle = sorted(runs, key=lambda r: r["cpu_per_gib"])[(len(runs) - 1) // 2]
            way["cpu"] = median([r["cpu_per_gib"] for r in runs])
            way["cpu_split"] = middle["cpu_split"]
        else:
            way["cpu"], way["cpu_split"] = None, {}
        times = sorted(results["first_byte"].get(name, []))
        way["first_byte"] = median(times)
        way["first_byte_p25"] = times[int(0.25 * (len(times) - 1))] if times else None
        way["first_byte_p90"] = times[int(0.9 * (len(times) - 1))] if times else None
        way["first_byte_count"] = len(times)
        way["concurrent"] = results["concurrent"].get(name)
        udp = [u["per_second"] for u in results["udp"].get(name, []) if u]
        way["udp"] = median(udp) if name in results["udp"] else None
        way["udp_lost"] = sum(u["lost"] for u in results["udp"].get(name, []) if u)
        udp_cpu = [u["cpu_us"] for u in results["udp"].get(name, []) if u and u["cpu_us"]]
        way["udp_cpu_us"] = median(udp_cpu)
        cost = results.get("connection_cost", {}).get(name)
        way["connection_cpu_ms"] = cost["cpu_ms"] if cost else None
        ways[name] = way

    targets = []
    for what, mine, theirs, metric, kind, bound in TARGETS:
        if mine not in ways or theirs not in ways:
            continue
        a, b = ways[mine][metric], ways[theirs][metric]
        ratio = a / b if a is not None and b else None
        per_round = _round_ratios(results, mine, theirs, metric)
        if ratio is None:
            verdict = "no result"
        elif kind == "min":
            verdict = "PASS" if ratio >= bound else "FAIL"
        elif kind == "max":
            verdict = "PASS" if ratio <= bound else "FAIL"
        else:
            verdict = "PASS" if ratio < bound else "FAIL"
        targets.append({"what": what, "mine": mine, "theirs": theirs, "metric": metric,
                        "kind": kind, "bound": bound, "ratio": ratio, "per_round": per_round,
                        "verdict": verdict})
    return {"ways": ways, "targets": targets}


def _round_ratios(results, mine, theirs, metric):
    """The ratio in each round on its own, where both ways have a result in that round."""
    if metric in ("bulk", "cpu"):
        key = "mib_s" if metric == "bulk" else "cpu_per_gib"
        pairs = zip(results["bulk"][mine], results["bulk"][theirs])
        return [a[key] / b[key] for a, b in pairs if a["ok"] and b["ok"] and b[key]]
    if metric == "udp":
        pairs = zip(results["udp"][mine], results["udp"][theirs])
        return [a["per_second"] / b["per_second"] for a, b in pairs if a and b]
    return []


# What a chain of copying relays reaches on the machine, next to Halyard's HTTP ways, each
# against tinyproxy's GET in the same rounds.
CEILING_WAYS = ["halyard-http", "halyard-connect", "relay-2", "relay-1"]


def ceiling_table(results, summary):
    ways = summary["ways"]
    if "tinyproxy" not in ways or not any(w in ways for w in ("relay-1", "relay-2")):
        return ""
    base = ways["tinyproxy"]["bulk"]
    lines = ["| Way | Bulk GET, MiB/s (median) | Against tinyproxy GET (medians) | Per round |",
             "| --- | ---: | ---: | --- |"]
    for name in CEILING_WAYS:
        if name not in ways or ways[name]["bulk"] is None or not base:
            continue
        rounds = ", ".join(f"{r:.2f}" for r in _round_ratios(results, name, "tinyproxy", "bulk"))
        lines.append(f"| {ways[name]['label']} | {ways[name]['bulk']:.0f} | "
                     f"{ways[name]['bulk'] / base:.2f} | {rounds or '—'} |")
    return "\n".join(lines)


def _bound_text(target):
    unit = {"min": "at least", "max": "at most", "below": "below"}[target["kind"]]
    return f"{unit} {target['bound']:g}x"


def targets_table(summary):
    ways = summary["ways"]
    lines = ["| Target | Halyard | Compared with | Ratio (medians) | Ratio per round | Goal | Verdict |",
             "| --- | --- | --- | --- | --- | --- | --- |"]
    for t in summary["targets"]:
        mine, theirs = ways[t["mine"]], ways[t["theirs"]]
        fmt = _metric_format(t["metric"])
        ratio = f"{t['ratio']:.2f}" if t["ratio"] is not None else "—"
        rounds = ", ".join(f"{r:.2f}" for r in t["per_round"]) or "—"
        lines.append(f"| {t['what']} | {mine['label']}: {fmt(mine[t['metric']])} | "
                     f"{theirs['label']}: {fmt(theirs[t['metric']])} | {ratio} | {rounds} | "
                     f"{_bound_text(t)} | **{t['verdict']}** |")
    return "\n".join(lines)


def _metric_format(metric):
    return {
        "bulk": lambda v: "—" if v is None else f"{v:.0f} MiB/s",
        "cpu": lambda v: "—" if v is None else f"{v:.2f} CPU s/GiB",
        "first_byte": lambda v: "—" if v is None else f"{v * 1000:.2f} ms",
        "udp": lambda v: "—" if v is None else f"{v:.0f}/s",
    }[metric]


def ways_table(results, summary):
    settings = results["settings"]
    lines = [f"| Way | Bulk GET of {settings['bulk_mib']} MiB, MiB/s: median (min–max) | "
             "CPU s/GiB of the proxy processes | CPU s/GiB of origin + curl | First byte, ms: median (p25–p90) | "
             "CPU ms per small request | "
             f"{settings['ways']} GETs of {settings['way_mib']} MiB at once: s (MiB/s) | "
             "UDP round trips/s (CPU µs each) |",
             "| --- | ---: | --- | ---: | ---: | ---: | ---: | ---: |"]
    for name, way in summary["ways"].items():
        bulk = "failed"
        if way["bulk"] is not None:
            low, high = way["bulk_range"]
            bulk = f"{way['bulk']:.0f} ({low:.0f}–{high:.0f})"
            if way["bulk_failed"]:
                bulk += f", {way['bulk_failed']} failed"
        if way["cpu"] is None:
            cpu = "—"
        elif len(way["cpu_split"]) > 1:
            parts = " + ".join(f"{role} {v:.2f}" for role, v in way["cpu_split"].items())
            cpu = f"{way['cpu']:.2f} ({parts})"
        else:
            cpu = f"{way['cpu']:.2f}"
        first = "—"
        if way["first_byte"] is not None:
            first = (f"{way['first_byte'] * 1000:.2f} ({way['first_byte_p25'] * 1000:.2f}–"
                     f"{way['first_byte_p90'] * 1000:.2f})")
        conc = way["concurrent"]
        together = "—"
        if conc:
            together = f"{conc['seconds']:.2f} ({conc['mib_s']:.0f})"
            if conc["completed"] != conc["ways"]:
                together += f", {conc['ways'] - conc['completed']} failed"
        if way["udp"] is not None:
            udp = f"{way['udp']:.0f}"
            if way["udp_cpu_us"]:
                udp += f" ({way['udp_cpu_us']:.0f})"
            if way["udp_lost"]:
                udp += f", {way['udp_lost']} lost"
        elif name in results["udp"]:
            udp = "failed"
        else:
            udp = "n/a"
        ends = "—" if way["ends_cpu"] is None else f"{way['ends_cpu']:.2f}"
        per_request = ("—" if way["connection_cpu_ms"] is None
                       else f"{way['connection_cpu_ms']:.2f}")
        lines.append(f"| {way['label']} | {bulk} | {cpu} | {ends} | {first} | {per_request} | "
                     f"{together} | {udp} |")
    return "\n".join(lines)


def save_results(results, path, log):
    """Stamps the results with the time and the machine and writes them as JSON."""
    results["finished"] = time.strftime("%Y-%m-%d %H:%M:%S %Z")
    results["machine"] = machine_facts()
    with open(path, "w") as out:
        json.dump(results, out, indent=1)
    log(f"results: {path}")


def machine_facts():
    model = "unknown"
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True, timeout=10).stdout
        found = re.search(r"Model name:\s*(.+)", out)
        if found:
            model = found.group(1).strip()
    except (OSError, subprocess.TimeoutExpired):
        pass
    with open("/proc/meminfo") as meminfo:
        mem_kib = int(meminfo.readline().split()[1])
    versions = {}
    for package in ("microsocks", "shadowsocks-libev", "tinyproxy", "curl"):
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                             capture_output=True, text=True)
        versions[package] = out.stdout.strip() or "not installed"
    return {"cpu": model, "cores": os.cpu_count(), "memory_gib": round(mem_kib / 2**20),
            "kernel": platform.release(), "versions": versions}


def write_chart(summary, path, work):
    ways = summary["ways"]
    os.makedirs(os.path.dirname(path), exist_ok=True)

    def data(name, metric, scale=1.0, with_direct=True):
        file = os.path.join(work, f"chart-{name}.dat")
        with open(file, "w") as out:
            for key, way in ways.items():
                if way[metric] is not None and (with_direct or key != "direct"):
                    out.write(f"\"{way['label']}\" {way[metric] * scale:.3f}\n")
        return file

    panels = [
        ("Bulk GET (MiB/s, higher is better)", data("bulk", "bulk")),
        ("CPU seconds per GiB (lower is better)", data("cpu", "cpu")),
        ("Time to first byte, small GET (ms, lower is better)",
         data("first", "first_byte", 1000.0)),
        ("UDP round trips per second through SOCKS5 (higher is better)",
         data("udp", "udp", with_direct=False)),
    ]
    script = [
        "set terminal pngcairo size 1400,900 font 'sans,10'",
        f"set output '{path}'",
        "set multiplot layout 2,2 title 'Halyard end-to-end on loopback, side by side'",
        "set style data histograms", "set style fill solid 0.8 border -1",
        "set boxwidth 0.7", "set xtics rotate by -30 noenhanced", "unset key",
        "set bmargin 7", "set rmargin 14", "set offsets 0.5, 0.5, graph 0.08, 0",
        "set grid ytics", "set yrange [0:*]",
    ]
    for title, file in panels:
        if os.path.getsize(file) == 0:  # a run of some ways only may have nothing to show here
            continue
        script += [f"set title '{title}'",
                   f"plot '{file}' using 2:xtic(1) linecolor rgb '#3b6ea8'"]
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True, timeout=60)


def _notes(path=NOTES):
    try:
        with open(path) as notes:
            return notes.read().strip()
    except OSError:
        return ""


def _ceiling_section(results, summary):
    table = ceiling_table(results, summary)
    if not table:
        return ""
    return f"""### What a relay chain reaches here

The reference ways carry the same GET through relays that do nothing but copy bytes through
64 KiB of user memory (`bench/e2e/plain_relay.cpp`, one blocking thread per direction): one
relay in front of the origin, as tinyproxy stands, and a chain of two, which is the shape of
Halyard's way (curl → `halyard-cli` → `halyard-server` → origin: three TCP connections, two
relaying processes, each byte copied into and out of each of them). No framing, no
complement, no HTTP parsing: what a chain of that shape can reach on this machine at best.

{table}

"""


def write_section(results, summary, markdown, chart):
    machine = results["machine"]
    settings = results["settings"]
    versions = ", ".join(f"{k} {v}" for k, v in machine["versions"].items())
    chart_link = os.path.relpath(chart, os.path.dirname(markdown))
    chart_path = os.path.relpath(chart, os.path.dirname(os.path.dirname(os.path.abspath(markdown))))
    loads = [r["load"] for runs in results["bulk"].values() for r in runs if r.get("ok")]
    load_range = f"{min(loads):.1f} to {max(loads):.1f}" if loads else "unknown"
    running = [r["runnable"] for runs in results["bulk"].values() for r in runs
               if r.get("ok") and "runnable" in r]
    running_text = (f" ({min(running)} to {max(running)} other tasks runnable as a transfer "
                    "started)" if running else "")
    text = f"""{SECTION_TITLE}

The whole path on loopback. curl fetches a body from a small origin
(`bench/e2e/http_origin.cpp`, bodies from memory) directly, through Halyard's SOCKS5 port and
HTTP port (`halyard-cli` logged in to `halyard-server`, which relays with `--allow-private`),
through microsocks, through a shadowsocks-libev pair (`ss-local` + `ss-server`,
chacha20-ietf-poly1305) and through tinyproxy. The ways take turns in every round, so that they
share the machine's state.

- **CPU time** is the user and system time of the proxy processes from `/proc/<pid>/stat`,
  before and after each transfer: `halyard-cli` + `halyard-server` together, `ss-local` +
  `ss-server` together. The origin's and curl's CPU is shown apart.
- **Time to first byte** comes from a small client of our own (`bench/e2e/first_byte.cpp`):
  from the start of the connect to the first byte of the answer to a 64-byte GET on a new
  connection, the proxy's handshake included (SOCKS5 greeting and CONNECT, an absolute-URI GET,
  or HTTP CONNECT and then the GET); {settings['first_byte_count']} per way, the ways taking
  turns, a way's requests at least 0.3 s apart so that the listeners' bounds on the rate of new
  connections are not counted. curl's own `time_starttransfer` would add about
  2 ms of curl to every way, which hides the proxies' differences.
- **CPU ms per small request**: the proxy processes' CPU time for {settings['cost_count']}
  such requests one after another, divided by their number.
- **At once**: {settings['ways']} curl GETs of {settings['way_mib']} MiB started together; the
  time until the last one ended.
- **UDP round trips** go one datagram at a time through the SOCKS5 port's UDP ASSOCIATE to a
  UDP echo (`bench/e2e/udp_round_trips.cpp`), {settings['udp_rounds']} rounds of
  {settings['udp_seconds']:g} s per way taking turns; microsocks and tinyproxy have none.

Reproduce (installs the peers with apt-get, builds Release, runs everything, rewrites this
section and `{chart_path}`):

```sh
bench/run.sh    # BULK_MIB, ROUNDS, WAYS, WAY_MIB, UDP_ROUNDS, UDP_SECONDS change the sizes
```

Run of {results['started']}, Release build: {settings['rounds']} rounds of a
{settings['bulk_mib']} MiB GET per way. Machine: {machine['cores']} cores, `{machine['cpu']}`,
{machine['memory_gib']} GiB, Linux {machine['kernel']}; {versions}. Load average
{results['load_start']:.1f} at the start, {load_range} during the bulk rounds{running_text} and
{results['load_end']:.1f} at the end; a transfer's own four processes account for up to about 2
of it. Throughput and times suffer most from any other load; the ratios compare ways measured
in the same rounds, and the CPU times are disturbed far less.

### Targets

{targets_table(summary)}

{_ceiling_section(results, summary)}### Every way

{ways_table(results, summary)}

![End-to-end results]({chart_link})
"""
    notes = _notes()
    if notes:
        text += "\n" + notes + "\n"

    replace_section(markdown, SECTION_TITLE, text)


BURST_TITLE = "## Bursts of new connections"


def burst_table(results):
    """Per way and burst size: the median time until every request of the burst was answered,
    the slowest round, and any request that failed."""
    bursts = results.get("bursts", {})
    sizes = list(bursts)
    lines = ["| Way | " + " | ".join(f"{n} at once: s, median (slowest)" for n in sizes) + " |",
             "| --- |" + " ---: |" * len(sizes)]
    for name, label in results["ways"].items():
        if not any(name in bursts[n] for n in sizes):
            continue
        cells = []
        for n in sizes:
            runs = bursts[n].get(name, [])
            if not runs:
                cells.append("—")
                continue
            cell = (f"{median([r['seconds'] for r in runs]):.2f} "
                    f"({max(r['seconds'] for r in runs):.2f})")
            failed = sum(r["ways"] - r["completed"] for r in runs)
            if failed:
                cell += f", {failed} failed"
            cells.append(cell)
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def _build_type(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "default"
    except OSError:
        pass
    return "unknown"


def burst_goal(results, size="30"):
    """The goal for a burst: Halyard's slowest port no slower than the fastest peer."""
    runs = results.get("bursts", {}).get(size, {})
    times = {name: median([r["seconds"] for r in got]) for name, got in runs.items() if got}
    mine = {n: t for n, t in times.items() if n.startswith("halyard-")}
    peers = {n: t for n, t in times.items() if n != "direct" and not n.startswith("halyard-")}
    if not mine or not peers:
        return ""
    slowest = max(mine, key=mine.get)
    fastest = min(peers, key=peers.get)
    verdict = "met" if mine[slowest] <= peers[fastest] else "not met"
    labels = results["ways"]
    return (f"Goal for {size} at once, Halyard's slowest port no slower than the fastest peer: "
            f"{verdict} ({labels[slowest]} {mine[slowest]:.3f} s, {labels[fastest]} "
            f"{peers[fastest]:.3f} s).")


def write_burst_section(results, markdown):
    settings = results["settings"]
    text = f"""{BURST_TITLE}

A browser opening a page starts many connections at once. Here that many small GETs
({BURST_BYTES_TEXT}) start together through each way, each on a new connection and a thread of
the benchmark's own (`bench/e2e/measure.py`, `burst`), and the time until the last one is
answered is taken; {settings['burst_rounds']} rounds per size, the ways
taking turns, 2 s apart so that each listener's bound on new connections fills up again.
Halyard's listeners bound the sustained rate of new connections (8 a second on the SOCKS5 port,
100 on the HTTP port) with a token bucket as large as the account's connection limit (here
1024), so a burst is not held up by its accepts; the account's limit itself is held where a
relay opens, where a connection beyond it waits for a place.

Before the bucket, the SOCKS5 port paused 128 ms after every accept, and 30 at once took
3.8 s through it. What is left between Halyard and the fastest peers is the work per
connection (a thread and a tunnel connection of its own each, see "CPU ms per small request"
above), not the accept.

Reproduce: `bench/run.sh --burst-only` (only this section), or `bench/run.sh` (everything).

Run of {results['started']}, {_build_type(settings['build'])} build, load average
{results['load_start']:.1f} at the start and {results['load_end']:.1f} at the end.

{burst_table(results)}

{burst_goal(results)}
"""
    replace_section(markdown, BURST_TITLE, text)


BURST_BYTES_TEXT = "1 KiB each"

DIRECT_TITLE = "## Routing: bulk on the direct path"
DIRECT_NOTES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "direct_reading.md")
# The ways of the direct path's section, the plain relay it is held against first.
DIRECT_WAYS = ["relay-1", "halyard-direct", "relay-splice", "microsocks", "halyard-socks",
               "direct"]


def _split_text(split):
    if len(split) < 2:
        return ""
    return " (" + " + ".join(f"{role} {value:.2f}" for role, value in split.items()) + ")"


def direct_table(results):
    """Each way's bulk throughput and CPU per GiB, and the direct path's against the plain
    relay's, round by round."""
    summary = summarise(results)
    ways = [w for w in DIRECT_WAYS if w in summary["ways"]]
    lines = ["| Way | Bulk GET, MiB/s: median (min–max) | CPU s/GiB of the proxy processes "
             "(median) | Against one plain relay: throughput, CPU per GiB (medians) |",
             "| --- | ---: | ---: | --- |"]
    relay = summary["ways"].get("relay-1", {})
    for name in ways:
        way = summary["ways"][name]
        if way["bulk"] is None:
            lines.append(f"| {way['label']} | failed | | |")
            continue
        low, high = way["bulk_range"]
        cpu = "—" if way["cpu"] is None else f"{way['cpu']:.2f}{_split_text(way['cpu_split'])}"
        against = ""
        if name not in ("relay-1", "direct") and relay.get("bulk") and way["cpu"]:
            against = (f"{way['bulk'] / relay['bulk']:.2f}x, "
                       f"{way['cpu'] / relay['cpu']:.2f}x")
        lines.append(f"| {way['label']} | {way['bulk']:.0f} ({low:.0f}–{high:.0f}) | {cpu} | "
                     f"{against} |")
    rounds = []
    for mine, theirs in zip(results["bulk"].get("halyard-direct", []),
                            results["bulk"].get("relay-1", [])):
        if mine.get("ok") and theirs.get("ok"):
            rounds.append(f"{mine['mib_s'] / theirs['mib_s']:.2f} / "
                          f"{mine['cpu_per_gib'] / theirs['cpu_per_gib']:.2f}")
    if rounds:
        lines.append("")
        lines.append("Direct path against the plain relay per round (throughput / CPU per GiB): "
                     + ", ".join(rounds) + ".")
    return "\n".join(lines)


def write_direct_section(results, markdown):
    settings = results["settings"]
    bulk = [r for runs in results["bulk"].values() for r in runs if r.get("ok")]
    loads = [r["load"] for r in bulk]
    runnable = [r["runnable"] for r in bulk]
    text = f"""{DIRECT_TITLE}

A client in 规则分流 whose rules send everything direct (`MATCH,DIRECT`) carries curl's bulk GET
from its SOCKS5 port straight to the origin: one relaying process and two TCP connections, the
shape of one plain copying relay (`bench/e2e/plain_relay.cpp`) in front of the origin and of
microsocks. Beside them, in the same rounds, the tunnel path (the SOCKS5 port of a client in
全局代理, through `halyard-server`). CPU is that of the relaying processes (`halyard-cli`, or
`halyard-cli` + `halyard-server` on the tunnel path). Goal: the direct path at least the plain
relay's throughput at no more than its CPU per GiB.

Reproduce (only this section is rewritten):
`bench/run.sh --bulk-only --only direct,relay-1,relay-splice,halyard-direct,microsocks,halyard-socks`.

Run of {results['started']}, {_build_type(settings['build'])} build, {settings['rounds']} rounds of a
{settings['bulk_mib']} MiB GET per way, the ways taking turns. Load average {results['load_start']:.1f} at the
start, {min(loads, default=0):.1f} to {max(loads, default=0):.1f} as transfers started ({min(runnable, default=0)} to {max(runnable, default=0)} other tasks runnable),
{results['load_end']:.1f} at the end.

{direct_table(results)}

{_notes(DIRECT_NOTES)}
"""
    replace_section(markdown, DIRECT_TITLE, text)


def replace_section(markdown, title, text):
    """Puts `text` in the place of the section headed `title` (or at the end when there is
    none), keeping the rest of the file."""
    with open(markdown) as doc:
        content = doc.read()
    start = content.find("\n" + title + "\n")
    if start < 0:
        content = content.rstrip("\n") + "\n\n" + text
    else:
        following = content.find("\n## ", start + 1)
        tail = content[following:] if following >= 0 else ""
        content = content[:start + 1] + text + (tail if not tail else "\n" + tail.lstrip("\n"))
    with open(markdown, "w") as doc:
        doc.write(content)
