"""The window's desktop notifications reach the desktop's notification service: a timed account
with half an hour left is told so at its login, through org.freedesktop.Notifications (a
service the test plays on the desktop's private session bus), with the notice's text."""
import os
import re
import subprocess
import sys

from desktop_harness import SYSTEM_PYTHON, Desktop, have_system_dbus_python, start_window
from e2e_harness import SKIP, LineReader, check, md5, run_cases

SERVER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                             "notification_server.py")


def start_notification_server(scenario):
    process = scenario.spawn([SYSTEM_PYTHON, "-B", SERVER_SCRIPT], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = LineReader(process.stdout)
    output.wait_for(r"^serving$", 10)
    return output


def end_of_time_is_told(scenario):
    # Type 0 counts time: 30 minutes and a little left after this login.
    accounts = scenario.write("accounts.txt", f"demo {md5('demo')} 0 8 1830 64\n")
    server = scenario.server(extra=["--accounts", accounts])
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)
    done = scenario.cli(folder, "account", "--auto-login", "on")
    check(done.returncode == 0, f"auto-login not set: {done.stdout}")
    Desktop(scenario, window_manager=False)
    notices = start_notification_server(scenario)
    start_window(scenario, folder)
    index = notices.wait_for(r"^notify ", 30)
    app, summary, body = notices.lines[index][len("notify "):].split("\t")
    check(app == "Halyard", f"application name: {app}")
    check(summary == "帐户即将到期", f"summary: {summary}")
    check(re.fullmatch(r"帐户 demo 剩余时间 (30|29)分。", body) is not None, f"body: {body}")
    # Once: the record in halyard.ini says it was shown.
    with open(os.path.join(folder, "halyard.ini"), encoding="utf-8") as ini:
        check("=time 3d,1d,1h" in ini.read(), "the notice was not kept as shown")


def main():
    if not have_system_dbus_python():
        print("skipped: /usr/bin/python3 lacks dbus or gi", flush=True)
        sys.exit(SKIP)
    run_cases(end_of_time_is_told)


if __name__ == "__main__":
    main()
