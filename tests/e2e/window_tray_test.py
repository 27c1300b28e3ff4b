"""The window's tray icon on real desktops: a D-Bus status-notifier tray (our own watcher on a
private session bus) that is there before the window or comes after it, and a legacy X11 tray
(trayer) that comes after it. One click on the icon brings the hidden window back."""
import subprocess

from desktop_harness import (Desktop, have_system_dbus_python, require, start_window,
                             wait_until)
from e2e_harness import SKIP, check, run_cases

import sys


def prepared_folder(scenario):
    """A folder with a server list and the account, starting hidden (start_mini)."""
    server = scenario.server()
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)
    done = scenario.cli(folder, "account", "--start-mini", "on")
    check(done.returncode == 0, f"start-mini not set: {done.stdout}")
    return folder


def hidden_until_activated(desktop, watcher, window_ids_expected):
    if window_ids_expected:
        wait_until(lambda: desktop.window_ids(), 15, "the window was never made")
    check(not desktop.viewable(), "the window is on the screen before the click")
    desktop.activate_item(watcher)
    wait_until(desktop.viewable, 10, "one activation of the tray item did not show the window")


def watcher_before_window(scenario):
    folder = prepared_folder(scenario)
    desktop = Desktop(scenario)
    watcher = desktop.start_watcher()
    start_window(scenario, folder)
    hidden_until_activated(desktop, watcher, window_ids_expected=False)


def watcher_after_window(scenario):
    folder = prepared_folder(scenario)
    desktop = Desktop(scenario)
    start_window(scenario, folder)
    # No tray yet: start_mini minimises instead of hiding, so the window stays reachable.
    wait_until(lambda: desktop.window_ids(), 15, "the window was never made")
    watcher = desktop.start_watcher()
    hidden_until_activated(desktop, watcher, window_ids_expected=True)


def legacy_tray_after_window(scenario):
    require("trayer")
    folder = prepared_folder(scenario)
    desktop = Desktop(scenario)
    start_window(scenario, folder)
    wait_until(lambda: desktop.window_ids(), 15, "the window was never made")
    check(not desktop.viewable(), "start_mini showed the window")
    scenario.spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                    "--height", "24", "--SetDockType", "true"], env=desktop.system_env(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def embedded_icon():
        for wid in desktop.run("xdotool", "search", "--class", "trayer").stdout.split():
            tree = desktop.run("xwininfo", "-tree", "-id", wid).stdout
            for line in tree.splitlines():
                if '"halyard"' in line.lower():
                    return line.split()[0]
        return None

    wait_until(lambda: embedded_icon() is not None, 15, "trayer never embedded the icon")
    icon = embedded_icon()
    # A single click on the embedded icon brings the window back.
    desktop.run("xdotool", "mousemove", "--window", icon, "4", "4", "click", "1")
    wait_until(desktop.viewable, 10, "a click on the legacy tray icon did not show the window")


def main():
    if not have_system_dbus_python():
        print("skipped: /usr/bin/python3 lacks dbus or gi", flush=True)
        sys.exit(SKIP)
    run_cases(watcher_before_window, watcher_after_window, legacy_tray_after_window)


if __name__ == "__main__":
    main()
