"""The window's tray icon on real desktops: a D-Bus status-notifier tray (our own watcher on a
private session bus) that is there before the window or comes after it, and a legacy X11 tray
(trayer) that comes after it. One click on the icon brings the hidden window back, and a tray
that goes away while the window is in it gives the window back to the task bar."""
import re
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


def gdbus(desktop, service, path, method, *args):
    done = desktop.run("gdbus", "call", "--session", "--dest", service, "--object-path", path,
                       "--method", method, *args)
    check(done.returncode == 0, f"{method} failed: {done.stderr}")
    return done.stdout


def notifier_tip_and_menu(scenario):
    """The item's tooltip is the tip's title and text; its Menu is served as a D-Bus menu whose
    "clicked" runs the tray command."""
    require("gdbus")
    folder = prepared_folder(scenario)
    desktop = Desktop(scenario)
    watcher = desktop.start_watcher()
    start_window(scenario, folder)
    index = watcher.wait_for(r"^registered ", 15)
    _, service, path = watcher.lines[index].split()
    properties = "org.freedesktop.DBus.Properties.Get"
    tip = gdbus(desktop, service, path, properties, "org.kde.StatusNotifierItem", "ToolTip")
    check("'青岚代理软件(Halyard)', '服务停止')" in tip, f"tooltip: {tip[-200:]}")
    menu = gdbus(desktop, service, path, properties, "org.kde.StatusNotifierItem", "Menu")
    match = re.search(r"objectpath '([^']+)'", menu)
    check(match is not None, f"no Menu property: {menu}")
    layout = gdbus(desktop, service, match.group(1), "com.canonical.dbusmenu.GetLayout", "0",
                   "int32 -1", "@as []")
    items = {label: int(number) for number, label in
             re.findall(r"\((\d+), \{[^}]*'label': <'([^']+)'>", layout)}
    for label in ("显示主窗口", "启动服务", "停止服务", "全局代理", "规则分流", "系统代理: 关闭",
                  "系统代理: 手动", "系统代理: 自动 (PAC)", "退出代理"):
        check(label in items, f"menu item {label} missing: {layout}")
    check(not desktop.viewable(), "start_mini showed the window")
    gdbus(desktop, service, match.group(1), "com.canonical.dbusmenu.Event",
          str(items["显示主窗口"]), "clicked", "<0>", "0")
    wait_until(desktop.viewable, 10, "the menu's show item did not show the window")


def watcher_after_window(scenario):
    folder = prepared_folder(scenario)
    desktop = Desktop(scenario)
    start_window(scenario, folder)
    # No tray yet: start_mini minimises instead of hiding, so the window stays reachable.
    wait_until(lambda: desktop.window_ids(), 15, "the window was never made")
    watcher = desktop.start_watcher()
    hidden_until_activated(desktop, watcher, window_ids_expected=True)
    return desktop


def closed_into_tray_then_tray_gone(desktop, end_tray):
    """Closes the shown window into the tray, ends the tray and waits for the window to come
    back to the task bar (iconic) or the screen."""
    desktop.close_window()
    wait_until(lambda: desktop.window_state() == "Withdrawn", 10,
               "closing the window did not put it into the tray")
    end_tray()
    wait_until(lambda: desktop.window_state() in ("Iconic", "Normal"), 15,
               "the window stayed withdrawn after its tray went away")


def watcher_after_window_then_gone(scenario):
    desktop = watcher_after_window(scenario)
    process = desktop.watcher_process
    closed_into_tray_then_tray_gone(desktop, lambda: (process.terminate(), process.wait(10)))


def legacy_tray_after_window(scenario):
    require("trayer")
    folder = prepared_folder(scenario)
    desktop = Desktop(scenario)
    start_window(scenario, folder)
    wait_until(lambda: desktop.window_ids(), 15, "the window was never made")
    check(not desktop.viewable(), "start_mini showed the window")
    tray = scenario.spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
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
    closed_into_tray_then_tray_gone(desktop, lambda: (tray.terminate(), tray.wait(10)))


def main():
    if not have_system_dbus_python():
        print("skipped: /usr/bin/python3 lacks dbus or gi", flush=True)
        sys.exit(SKIP)
    run_cases(watcher_before_window, watcher_after_window_then_gone, legacy_tray_after_window,
              notifier_tip_and_menu)


if __name__ == "__main__":
    main()
