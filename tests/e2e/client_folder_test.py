"""The client's folder: --help and --version touch nothing, the user's own folder is made
private on first use, a provider's files seed a new folder, and one client, window or headless,
runs per folder while another folder runs beside it."""
import os
import shutil
import signal
import stat
import subprocess
import time

from e2e_harness import CLI, RUNNING, Failure, LineReader, check, md5, run

WINDOW = os.environ.get("HALYARD_WINDOW", "")
ALREADY_RUNNING = "您已经启动了代理客户端，不能同时启动多个客户端!"


def files_under(path):
    return sorted(os.path.relpath(os.path.join(top, name), path)
                  for top, dirs, names in os.walk(path) for name in dirs + names)


def help_and_version_touch_nothing(scenario):
    home = scenario.folder("empty_home")
    config_home = scenario.folder("empty_config_home")
    cwd = scenario.folder("empty_cwd")
    env = {key: value for key, value in scenario.env.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(HOME=home, XDG_CONFIG_HOME=config_home)
    commands = [([CLI, "--help"], "halyard-cli"), ([CLI, "--version"], "halyard-cli "),
                ([CLI, "servers", "--help"], "--refresh"), ([CLI, "account", "--help"], "--folder")]
    if WINDOW:
        commands += [([WINDOW, "--help"], "--hidden"), ([WINDOW, "--version"], "halyard "),
                     ([WINDOW, "--folder", os.path.join(cwd, "x"), "--help"], "--folder")]
    for args, expected in commands:
        done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=20,
                              stdin=subprocess.DEVNULL)
        what = " ".join(os.path.basename(a) for a in args)
        check(done.returncode == 0 and expected in done.stdout,
              f"{what}: status {done.returncode}, output {done.stdout!r} {done.stderr!r}")
        for folder in (home, config_home, cwd):
            check(files_under(folder) == [], f"{what} left {files_under(folder)} in {folder}")


def own_folder_is_made_private(scenario):
    config_home = os.path.join(scenario.root, "own")
    env = dict(scenario.env, XDG_CONFIG_HOME=config_home)
    done = subprocess.run([CLI, "show"], cwd=scenario.folder("elsewhere"), env=env,
                          capture_output=True, text=True, timeout=20)
    folder = os.path.join(config_home, "halyard")
    check(done.returncode == 0, f"show: {done.returncode} {done.stdout}")
    check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, "the own folder is not 0700")
    check(os.path.exists(os.path.join(folder, "config.ini")), "no config.ini in the own folder")
    check(files_under(scenario.folder("elsewhere")) == [], "the current folder was written to")


def wait_for_lock(process, path, timeout=15):
    """Waits until `process` holds a flock on the file at `path`, as /proc/locks lists it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        if os.path.exists(path):
            suffix = f":{os.stat(path).st_ino}"
            with open("/proc/locks") as locks:
                for fields in (line.split() for line in locks):
                    # "1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"
                    if (len(fields) >= 6 and fields[1] == "FLOCK" and fields[4] == str(process.pid)
                            and fields[5].endswith(suffix)):
                        return
        time.sleep(0.05)
    raise Failure(f"process {process.pid} holds no lock on {path}")


def one_client_per_folder(scenario, server):
    # The provider ships a config.ini naming its list server and the list itself.
    shipped = scenario.folder("shipped")
    scenario.prepare_client(shipped, server.list_port)
    provided = os.path.join(scenario.data, "halyard")
    os.makedirs(provided)
    for name in ("config.ini", "server.dat"):
        shutil.copy(os.path.join(shipped, name), provided)

    first, second = scenario.folder("first"), scenario.folder("second")
    for folder, account in ((first, "demo"), (second, "second")):
        done = scenario.cli(folder, "account", account, "--password-stdin",
                            "--remember-password", "on", stdin_text=account + "\n")
        check(done.returncode == 0, f"account: {done.stdout}")
        with open(os.path.join(folder, "server.dat"), "rb") as ours, \
                open(os.path.join(provided, "server.dat"), "rb") as theirs:
            check(ours.read() == theirs.read(), "the provider's server list was not copied")
    # Local ports of their own, so both can serve at once.
    for folder in (first, second):
        done = scenario.cli(folder, "network", "--socks-port", "0", "--http-port", "0")
        check(done.returncode == 0, f"network: {done.stdout}")

    headless = scenario.client(first)
    headless.wait_for("^" + RUNNING + "demo$")
    # Another folder runs beside it.
    beside = scenario.client(second)
    beside.wait_for("^" + RUNNING + "second$", 15)
    check(beside.process.poll() is None, f"the second folder's client ended:\n{beside.output.text()}")
    check(beside.stop() == 0, "the second folder's client did not end with 0")

    if WINDOW:
        env = dict(scenario.env, QT_QPA_PLATFORM="offscreen")
        # The window on the headless client's folder says so (a message box, and the same line
        # on standard error for a launch from a shell).
        window = scenario.spawn([WINDOW, "--folder", first], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        LineReader(window.stderr).wait_for("^halyard: " + ALREADY_RUNNING + "$", 15)
        window.kill()
        window.wait(10)
    check(headless.process.poll() is None, "the headless client ended")
    check(headless.stop() == 0, "the headless client did not end with 0")

    if WINDOW:
        # And the other way round: a window holds the folder, a headless client is refused.
        scenario.cli(first, "account", "--auto-login", "off")
        window = scenario.spawn([WINDOW, "--folder", first],
                                env=dict(scenario.env, QT_QPA_PLATFORM="offscreen"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL)
        wait_for_lock(window, os.path.join(first, "halyard.lock"))
        done = subprocess.run([CLI, "--folder", first], env=scenario.env, capture_output=True,
                              text=True, timeout=30, stdin=subprocess.DEVNULL)
        check(done.returncode == 3 and done.stdout.splitlines() == ["message: " + ALREADY_RUNNING],
              f"headless client beside a window: {done.returncode} {done.stdout!r}")
        check(window.poll() is None, "the window ended")
        window.send_signal(signal.SIGTERM)
        window.wait(10)


def test(scenario):
    help_and_version_touch_nothing(scenario)
    own_folder_is_made_private(scenario)
    # Two accounts, so that two folders can be logged in at once.
    accounts = scenario.write("accounts.txt", "".join(
        f"{name} {md5(name)} 2 8 2099-12-31 64\n" for name in ("demo", "second")))
    one_client_per_folder(scenario, scenario.server(extra=["--accounts", accounts]))


if __name__ == "__main__":
    run(test)
