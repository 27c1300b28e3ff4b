"""The headless client's launch: one client per folder, and the starts that cannot go on."""
import os
import subprocess

from e2e_harness import CLI, RUNNING, check, run

ALREADY_RUNNING = "message: 您已经启动了代理客户端，不能同时启动多个客户端!"


def launch(scenario, folder, **kwargs):
    """Runs a client that is expected to end by itself; returns its status and output lines."""
    done = subprocess.run([CLI, "--folder", folder], env=scenario.env, capture_output=True,
                          text=True, timeout=30, stdin=subprocess.DEVNULL, **kwargs)
    return done.returncode, done.stdout.splitlines()


def test(scenario):
    server = scenario.server()
    folder = scenario.folder("first")
    scenario.prepare_client(folder, server.list_port)

    # A second client in the same folder refuses to start and leaves the first one alone.
    first = scenario.client(folder)
    first.wait_for("^" + RUNNING + "demo$")
    status, lines = launch(scenario, folder)
    check(status == 3 and lines == [ALREADY_RUNNING], f"second client: {status} {lines}")
    check(first.process.poll() is None, "the first client ended")
    check(first.stop() == 0, "the first client did not end with 0")

    # Starts that end the client, each with its reason.
    cases = [
        # (what, settings commands, their input, expected status, expected message)
        ("wrong password", [["account", "demo", "--password-stdin"]], "nope\n", 1,
         "message: 用户口令错误!"),
        ("unknown account", [["account", "nobody", "--password-stdin"]], "x\n", 1,
         "message: 账户名不存在!"),
        ("password not remembered, no terminal", [["account", "demo", "--remember-password", "off"]],
         None, 2, None),
    ]
    for what, commands, stdin_text, want_status, want_message in cases:
        case_folder = scenario.folder(what.replace(" ", "_").replace(",", ""))
        scenario.prepare_client(case_folder, server.list_port)
        for args in commands:
            done = scenario.cli(case_folder, *args, stdin_text=stdin_text)
            check(done.returncode == 0, f"{what}: {args}: {done.stdout}")
        # A new session has no controlling terminal, as under a service manager.
        status, lines = launch(scenario, case_folder, start_new_session=True)
        check(status == want_status, f"{what}: status {status}, output {lines}")
        messages = [line for line in lines if line.startswith("message: ")]
        want = want_message or "message: no terminal to ask for the account and password"
        check(len(messages) == 1 and messages[0].startswith(want), f"{what}: output {lines}")

    # A folder without a server list has no server to log in to.
    empty = scenario.folder("no_list")
    done = scenario.cli(empty, "account", "demo", "--password-stdin", "--remember-password", "on",
                        stdin_text="demo\n")
    check(done.returncode == 0, f"account in an empty folder: {done.stdout}")
    status, lines = launch(scenario, empty)
    check(status == 1 and lines[-1].startswith("message: no proxy server to log in to"),
          f"no server list: {status} {lines}")
    check(os.path.exists(os.path.join(empty, "config.ini")), "no config.ini was written")

    # A config.ini that does not read is kept aside, the defaults are written, and the user is
    # told on standard error where the damaged file went: by the client and by a command.
    for what, args in (("the client", []), ("a command", ["show"])):
        folder = scenario.folder("damaged_" + what.replace(" ", "_"))
        config = os.path.join(folder, "config.ini")
        damaged = b"\x00\x13garbage\xff" * 7
        with open(config, "wb") as f:
            f.write(damaged)
        with open(config + ".damaged", "wb") as f:
            f.write(b"an older one")
        done = subprocess.run([CLI, "--folder", folder, *args], env=scenario.env,
                              capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL, start_new_session=True)
        kept = config + ".damaged.1"
        told = f"message: 配置文件已损坏，已另存为 {kept}，并恢复默认设置"
        check(told in done.stderr.splitlines(), f"{what}: standard error {done.stderr!r}")
        with open(kept, "rb") as f:
            check(f.read() == damaged, f"{what}: the kept file is not the damaged one")
        with open(config + ".damaged", "rb") as f:
            check(f.read() == b"an older one", f"{what}: an older kept file was overwritten")
        shown = scenario.cli(folder, "show")
        check("local_socks_port 1080" in shown.stdout.splitlines() and not shown.stderr,
              f"{what}: the defaults were not written: {shown.stdout} {shown.stderr}")


if __name__ == "__main__":
    run(test)
