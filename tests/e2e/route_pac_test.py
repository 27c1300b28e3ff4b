"""A browser set up with the HTTP port's /proxy.pac: headless Chromium loads a page the rules
send direct (the service relays none of it) and a page they send through the proxy (seen at
the service). Everything else the browser asks for on its own is rejected by the rules, so
nothing leaves the machine. Skips only when Chromium cannot start at all.

The browser sends loopback addresses direct before asking any PAC script, so the pages are
asked for by name: the test runs in a mount namespace of its own whose /etc/hosts gives the
names their loopback addresses, for the browser and the service alike."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

from e2e_harness import SKIP, TIME_FACTOR, check, run
from route_fixture import (DIRECT_ADDRESS, PROXIED_ADDRESS, Origin, RoutingClient,
                           relayed_bytes, wait_relayed)

DIRECT_NAME = "near.example.test"
PROXIED_NAME = "far.example.test"
RULES = (f"DOMAIN,{DIRECT_NAME},DIRECT\n"
         f"DOMAIN-SUFFIX,{PROXIED_NAME},PROXY\n"
         "MATCH,REJECT\n")
INSIDE = "HALYARD_ROUTE_PAC_INSIDE"
DIRECT_PAGE = 300_000  # bytes: were it relayed, the service's count would show it
PROXIED_PAGE = 2000
LOAD_LIMIT = 90  # seconds for one page


def chromium(browser, profile, options, url):
    return subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                           "--disable-quic", "--no-first-run", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync",
                           f"--user-data-dir={profile}", *options, "--dump-dom", url],
                          capture_output=True, text=True, timeout=LOAD_LIMIT * TIME_FACTOR)


def cannot_start(browser, root):
    if browser is None:
        return "chromium is not installed"
    try:
        # A proxy where nothing listens: what the browser asks for on its own goes nowhere.
        done = chromium(browser, tempfile.mkdtemp(dir=root), ["--proxy-server=127.0.0.1:9"],
                        "about:blank")
    except subprocess.TimeoutExpired:
        return "chromium did not load about:blank"
    if "<html" not in done.stdout:
        return "chromium cannot start here: " + done.stderr.strip()[-500:]
    return None


def test(scenario):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    reason = cannot_start(browser, scenario.root)
    if reason:
        print(f"skipped: {reason}", flush=True)
        sys.exit(SKIP)
    direct, proxied = Origin(DIRECT_ADDRESS), Origin(PROXIED_ADDRESS)
    routing = RoutingClient(scenario, RULES)
    pac = [f"--proxy-pac-url=http://127.0.0.1:{routing.http_port}/proxy.pac"]

    before = relayed_bytes(routing.server)
    for origin, name, size in [(direct, DIRECT_NAME, DIRECT_PAGE),
                               (proxied, PROXIED_NAME, PROXIED_PAGE)]:
        url = f"http://{name}:{origin.port}/{size}"
        done = chromium(browser, tempfile.mkdtemp(dir=scenario.root), pac, url)
        check(origin.marker in done.stdout and done.stdout.count("x") >= size - 100,
              f"Chromium did not load {url}: {done.stdout[-300:]}{done.stderr[-1500:]}")
    check(direct.connections >= 1, "the direct page was not loaded from its origin")
    # The service counts a relay's bytes as it ends: once the proxied page shows, a direct
    # page that went the same way would have shown before it.
    after = wait_relayed(routing.server, before + PROXIED_PAGE)
    check(after - before < DIRECT_PAGE, f"the service relayed {after - before} bytes: the "
          "direct page too")


def in_own_mount_namespace():
    """Runs this script again with a hosts file of the test's bound over /etc/hosts, in a mount
    namespace of its own (as root, or as root of a user namespace of its own)."""
    etc = tempfile.mkdtemp(prefix="halyard-route-pac-")
    try:
        hosts = os.path.join(etc, "hosts")
        with open(hosts, "w") as f:
            f.write(f"127.0.0.1 localhost\n127.0.1.1 {socket.gethostname()}\n"
                    f"{DIRECT_ADDRESS} {DIRECT_NAME}\n{PROXIED_ADDRESS} {PROXIED_NAME}\n")
        as_user = [] if os.geteuid() == 0 else ["--map-root-user"]
        probe = subprocess.run(["unshare", *as_user, "--mount", "true"], capture_output=True,
                               text=True, timeout=10)
        if probe.returncode != 0:
            print("skipped: no mount namespace for the test's hosts file: "
                  + probe.stderr.strip(), flush=True)
            return SKIP
        env = dict(os.environ, **{INSIDE: "1"})
        return subprocess.run(["unshare", *as_user, "--mount", "--", "sh", "-c",
                               f'mount --bind {hosts} /etc/hosts && exec "$@"', "sh",
                               sys.executable, "-B", os.path.abspath(__file__)],
                              env=env, timeout=250).returncode
    finally:
        shutil.rmtree(etc, ignore_errors=True)


if __name__ == "__main__":
    if os.environ.get(INSIDE):
        run(test)
    sys.exit(in_own_mount_namespace())
