"""The window's whole-program tests: a private desktop for each test (Xvfb on a display it
picks itself, a private D-Bus session bus, a window manager) and the window as a process.

Builds on e2e_harness: the scenario's environment, processes and folders.
"""
import os
import select
import shutil
import subprocess
import sys
import time

from e2e_harness import SKIP, LineReader, check

UI = os.path.abspath(os.environ["HALYARD_WINDOW"])
# The window's caption carries the version the program reports.
TITLE = "Halyard v%s BETA" % subprocess.run(
    [UI, "--version"], check=True, capture_output=True, text=True).stdout.split()[1]
WATCHER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "status_notifier_watcher.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, with python3-dbus and python3-gi


def require(*programs):
    """Ends the test as skipped when a program it needs is not installed."""
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        print(f"skipped: not installed: {' '.join(missing)}", flush=True)
        sys.exit(SKIP)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    check(condition(), what)


def read_line(stream_fd, timeout, what):
    """One line from a descriptor, within `timeout` seconds."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        check(left > 0 and select.select([stream_fd], [], [], left)[0], what)
        chunk = os.read(stream_fd, 256)
        check(chunk, what)
        data += chunk
    return data.decode().strip()


class Desktop:
    """Xvfb (-displayfd: parallel tests never share a display), a session bus of its own and
    openbox. Sets DISPLAY, DBUS_SESSION_BUS_ADDRESS and the xcb platform in the scenario's
    environment, so every process the scenario starts after it uses this desktop."""

    def __init__(self, scenario, window_manager=True):
        require("Xvfb", "dbus-daemon", "xdotool", "xwininfo", "xprop", "dbus-send",
                *(["openbox"] if window_manager else []))
        self.scenario = scenario
        read_end, write_end = os.pipe()
        scenario.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                        "-nolisten", "tcp"], pass_fds=(write_end,),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = read_line(read_end, 15, "Xvfb did not report its display")
        os.close(read_end)
        scenario.env.update(DISPLAY=f":{number}", QT_QPA_PLATFORM="xcb")
        scenario.env.pop("WAYLAND_DISPLAY", None)
        bus = scenario.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = read_line(bus.stdout.fileno(), 10, "dbus-daemon did not report its address")
        scenario.env["DBUS_SESSION_BUS_ADDRESS"] = address
        if window_manager:
            scenario.spawn(["openbox", "--sm-disable"], env=self.system_env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # A window mapped before the manager runs is never iconified by it.
            wait_until(lambda: "window id" in self.run(
                "xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout, 10, "openbox did not start")

    def system_env(self):
        """The desktop's own programs find their themes in the system's data folders, which the
        scenario hides from the client."""
        return dict(self.scenario.env, XDG_DATA_DIRS="/usr/local/share:/usr/share")

    def run(self, *args):
        return subprocess.run(list(args), env=self.scenario.env, capture_output=True, text=True,
                              timeout=10)

    def window_ids(self, title=TITLE):
        return self.run("xdotool", "search", "--name", "^" + title.replace("(", "\\(")
                        .replace(")", "\\)").replace(".", "\\.") + "$").stdout.split()

    def viewable(self, title=TITLE):
        """Whether a window with `title` is on the screen (mapped and not iconified)."""
        return any("Map State: IsViewable" in self.run("xwininfo", "-id", wid).stdout
                   for wid in self.window_ids(title))

    def window_state(self, title=TITLE):
        """The ICCCM state of the window: "Normal", "Iconic", or "Withdrawn" (also when the
        window manager keeps no state for it)."""
        for wid in self.window_ids(title):
            for line in self.run("xprop", "-id", wid, "WM_STATE").stdout.splitlines():
                if "window state:" in line:
                    return line.split(":", 1)[1].strip()
        return "Withdrawn"

    def close_window(self, title=TITLE):
        """The window manager's close (alt+F4 on the focused window), as a user closes it."""
        wid = self.window_ids(title)[0]
        self.run("xdotool", "windowactivate", "--sync", wid)
        self.run("xdotool", "key", "--clearmodifiers", "alt+F4")

    def start_watcher(self):
        """Our status-notifier watcher on the private bus; returns its output reader. The
        process is `watcher_process`."""
        process = self.scenario.spawn([SYSTEM_PYTHON, "-B", WATCHER_SCRIPT],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT)
        self.watcher_process = process
        output = LineReader(process.stdout)
        output.wait_for(r"^watching$", 10)
        return output

    def activate_item(self, watcher_output, timeout=15):
        """Waits for an item to register with the watcher, then activates it once (a single
        click on the icon, as the D-Bus trays report it)."""
        index = watcher_output.wait_for(r"^registered ", timeout)
        _, service, path = watcher_output.lines[index].split()
        done = self.run("dbus-send", "--session", "--type=method_call", "--print-reply",
                        f"--dest={service}", path, "org.kde.StatusNotifierItem.Activate",
                        "int32:0", "int32:0")
        check(done.returncode == 0, f"Activate failed: {done.stderr}")


def have_system_dbus_python():
    done = subprocess.run([SYSTEM_PYTHON, "-c", "import dbus, gi"], capture_output=True)
    return done.returncode == 0


def headless(scenario):
    """The window without a desktop: offscreen, and a session bus that is not there."""
    scenario.env.update(QT_QPA_PLATFORM="offscreen",
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(scenario.root, "no-bus"))


def start_window(scenario, folder, wrapper=()):
    """The window on `folder` (also named with --folder, for builds that keep the files
    elsewhere); its output goes to window.log in the scenario's root. `wrapper`: a command that
    runs the window (it must exec it)."""
    log = open(os.path.join(scenario.root, "window.log"), "ab")
    try:
        return scenario.spawn([*wrapper, UI, "--folder", folder], cwd=folder, stdout=log,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    finally:
        log.close()
