"""The window after a resume from suspend: the login manager's PrepareForSleep(false), from a
stand-in on a private system bus, makes the window check its session at once. The client runs
in a network namespace of its own and the path is cut where its netlink cannot see it, so
only the resume tells: the session ends well before keepalive would end it, and a page goes
through within 5 s of the path's restore.

Needs root for namespaces and Debian's python3 with python3-dbus and python3-gi; skips with
the reason otherwise."""
import os
import signal
import subprocess
import sys
import time

from desktop_harness import (SYSTEM_PYTHON, have_system_dbus_python, headless, read_line,
                             start_window, wait_until)
from e2e_harness import SKIP, LineReader, WebSite, check, run
from split_network import (SplitNetwork, fetch_page, namespaces_unavailable, page_after,
                           port_closed)

FAKE_LOGIND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_logind.py")
# HALYARD_TEST_TIMINGS=fast: the check's answer wait is 1.5 s, while keepalive alone would end
# the session about 6 s after the cut.
CHECKED_WITHIN = 4.0
PAGE_AFTER_RESTORE = 5.0


def start_system_bus(scenario):
    """A bus of the test's own as the system bus, with the login manager's stand-in on it;
    returns the stand-in's process and output."""
    bus = scenario.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = read_line(bus.stdout.fileno(), 10, "dbus-daemon did not report its address")
    check(address.startswith("unix:path="), f"the bus cannot be reached from a namespace: {address}")
    scenario.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
    logind = scenario.spawn([SYSTEM_PYTHON, "-B", FAKE_LOGIND], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = LineReader(logind.stdout)
    output.wait_for("^ready$", 10)
    return logind, output


def test(scenario):
    with SplitNetwork("w") as network:
        site = WebSite(scenario.folder("site"))
        folder, http_port = network.prepare_client(scenario)
        done = scenario.cli(folder, "account", "--auto-login", "on")
        check(done.returncode == 0, "auto_login could not be set: " + done.stdout)
        headless(scenario)
        logind, logind_output = start_system_bus(scenario)
        window = start_window(scenario, folder, wrapper=network.in_client_namespace())
        wait_until(lambda: fetch_page(network, http_port, site), 20,
                   "no page through the window's session")

        network.cut(on_client_side=False)
        logind.stdin.write(b"sleep\nwake\n")
        logind.stdin.flush()
        logind_output.wait_for("^sent wake$", 5)
        woke = time.monotonic()
        wait_until(lambda: port_closed(network, http_port, site), CHECKED_WITHIN,
                   "the session outlived the resume as long as keepalive would let it")
        print(f"session ended {time.monotonic() - woke:.1f} s after the resume", flush=True)

        network.restore()
        took = page_after(network, http_port, site, PAGE_AFTER_RESTORE)
        check(took is not None, f"no page within {PAGE_AFTER_RESTORE} s of the restore")
        print(f"page {took:.1f} s after the restore", flush=True)

        window.send_signal(signal.SIGTERM)
        check(window.wait(15) == 0, "the window did not end with 0")


if __name__ == "__main__":
    reason = namespaces_unavailable()
    if not reason and not have_system_dbus_python():
        reason = "Debian's python3 lacks python3-dbus or python3-gi"
    if reason:
        print(f"skipped: {reason}", flush=True)
        sys.exit(SKIP)
    run(test)
