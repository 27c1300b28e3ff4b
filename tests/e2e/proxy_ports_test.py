"""Real clients through the headless client's local ports: curl and headless Chromium load a
local page through the SOCKS5 port and through the HTTP port, every byte checked."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from e2e_harness import RUNNING, SERVER, SKIP, WebSite, check, free_port, run

# The reference service relays to loopback and private addresses only when told to.
ALLOW_PRIVATE = "--allow-private"


def curl(proxy_args, url, output):
    return subprocess.run(["curl", "--silent", "--show-error", "--fail", "--max-time", "60",
                           "--noproxy", "", *proxy_args, "--output", output, url],
                          capture_output=True, text=True, timeout=90)


def chromium_dom(browser, proxy, url, profile):
    return subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                           "--disable-quic", "--no-first-run", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync",
                           f"--user-data-dir={profile}", f"--proxy-server={proxy}",
                           "--proxy-bypass-list=<-loopback>", "--dump-dom", url],
                          capture_output=True, text=True, timeout=120)


def test(scenario):
    help_text = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=10).stdout
    if ALLOW_PRIVATE not in help_text:
        print(f"SKIPPED: halyard-server serves no relays yet (no {ALLOW_PRIVATE} in its --help)")
        sys.exit(SKIP)
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    check(browser is not None, "chromium is not installed (scripts/install-deps.sh installs it)")

    site = WebSite(scenario.folder("site"))
    try:
        server = scenario.server(extra=[ALLOW_PRIVATE])
        folder = scenario.folder()
        socks_port, http_port = free_port(), free_port()
        scenario.prepare_client(folder, server.list_port, socks_port=socks_port,
                                http_port=http_port)
        client = scenario.client(folder)
        client.wait_for("^" + RUNNING + "demo$")

        socks = f"127.0.0.1:{socks_port}"
        http_proxy = f"127.0.0.1:{http_port}"
        want = hashlib.sha256(site.blob).hexdigest()
        for what, proxy_args in [
            ("SOCKS5", ["--proxy", f"socks5h://{socks}"]),
            ("SOCKS5 with a local name lookup", ["--proxy", f"socks5://{socks}"]),
            ("HTTP", ["--proxy", f"http://{http_proxy}"]),
            ("HTTP CONNECT", ["--proxy", f"http://{http_proxy}", "--proxytunnel"]),
        ]:
            output = os.path.join(scenario.root, "download")
            done = curl(proxy_args, site.url + "/blob.bin", output)
            check(done.returncode == 0, f"curl through {what}: {done.stderr}")
            with open(output, "rb") as f:
                got = hashlib.sha256(f.read()).hexdigest()
            check(got == want, f"curl through {what}: the bytes differ")

        for what, proxy in [("SOCKS5", f"socks5://{socks}"), ("HTTP", f"http://{http_proxy}")]:
            profile = tempfile.mkdtemp(dir=scenario.root)
            done = chromium_dom(browser, proxy, site.url + "/index.html", profile)
            check(site.marker in done.stdout,
                  f"Chromium through {what} did not load the page: {done.stdout[-500:]}"
                  f"{done.stderr[-2000:]}")
        check(client.stop() == 0, "the client did not end with 0")
    finally:
        site.close()


if __name__ == "__main__":
    run(test)
