"""The window's life as a process: SIGTERM while logged in logs out at the server; an exit while
the connect to a server that drops connection attempts hangs ends within the exit's logout
wait; a second launch brings the running window forward."""
import os
import signal
import socket
import subprocess
import time

from desktop_harness import Desktop, headless, start_window, wait_until
from e2e_harness import Failure, check, run_cases

EXIT_DELAY = 0.2   # HALYARD_TEST_TIMINGS=fast
LOGOUT_WAIT = 5.0  # how long an exit waits for the logout, after the exit delay


def logged_in(server):
    return server.admin("sessions").stdout.startswith("demo session")


def connecting_to(port):
    """Whether a socket on this host waits for the answer to its connect to 127.0.0.1:`port`
    (SYN-SENT in /proc/net/tcp)."""
    with open("/proc/net/tcp", encoding="ascii") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "02" and fields[2] == f"0100007F:{port:04X}":
                return True
    return False


def sigterm_logs_out(scenario):
    server, tap = scenario.tapped_server()
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)
    scenario.cli(folder, "account", "--auto-login", "on")
    headless(scenario)
    window = start_window(scenario, folder)
    wait_until(lambda: logged_in(server), 20, "the window did not log in at launch")

    window.send_signal(signal.SIGTERM)
    status = window.wait(15)
    check(status == 0, f"exit status {status} after SIGTERM")
    check(tap.logged_out.is_set(), "no logout reached the server before the window ended")
    check(server.admin("sessions").stdout.strip() == "", "the session is still live")


def exit_cuts_a_hanging_connect(scenario):
    # Backlog 0 and one connection nobody accepts: every further SYN is dropped.
    stalled = socket.socket()
    stalled.bind(("127.0.0.1", 0))
    stalled.listen(0)
    queued = socket.create_connection(stalled.getsockname(), timeout=5)
    probe = socket.socket()
    probe.settimeout(0.5)
    try:
        probe.connect(stalled.getsockname())
        raise Failure("the stalled port accepted a connection: the test would show nothing")
    except socket.timeout:
        pass
    finally:
        probe.close()

    server = scenario.server(extra=[
        "--server-list", scenario.served_list([(1, "stalled", stalled.getsockname()[1])])])
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)
    scenario.cli(folder, "account", "--auto-login", "on")
    headless(scenario)
    window = start_window(scenario, folder)
    # The window takes SIGTERM from its construction on, and logs in only after it: once its
    # connect hangs, the signal reaches the exit, not the default action.
    wait_until(lambda: connecting_to(stalled.getsockname()[1]) or window.poll() is not None, 20,
               "the window never began its connect to the stalled server")
    check(window.poll() is None, "the window ended by itself")

    began = time.monotonic()
    window.send_signal(signal.SIGTERM)
    limit = EXIT_DELAY + LOGOUT_WAIT + 2
    try:
        status = window.wait(limit + 30)
    except subprocess.TimeoutExpired:
        raise Failure(f"the window still runs {limit + 30:.0f} s after SIGTERM")
    finally:
        queued.close()
        stalled.close()
    took = time.monotonic() - began
    print(f"exit during a hanging connect took {took:.2f} s (limit {limit:.1f} s)", flush=True)
    check(took <= limit, f"the exit took {took:.1f} s")
    check(status == 0, f"exit status {status}")


def second_launch_shows_the_window(scenario):
    server = scenario.server()
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)
    scenario.cli(folder, "account", "--start-mini", "on")
    desktop = Desktop(scenario)
    start_window(scenario, folder)
    wait_until(lambda: desktop.window_ids(), 15, "the window was never made")
    check(not desktop.viewable(), "start_mini showed the window")
    second = start_window(scenario, folder)
    wait_until(desktop.viewable, 10, "a second launch did not bring the window forward")
    # The second launch still says that a client runs (its message box waits for a click).
    wait_until(lambda: desktop.window_ids("") and len(desktop.run(
        "xdotool", "search", "--pid", str(second.pid)).stdout.split()) > 0, 10,
        "the second launch showed no message")
    check(second.poll() is None, "the second launch ended before its message was read")
    second.kill()
    second.wait(10)


def main():
    run_cases(sigterm_logs_out, exit_cuts_a_hanging_connect, second_launch_shows_the_window)


if __name__ == "__main__":
    main()
