"""halyard-cli against halyard-server: login, a notice, and the logout at SIGTERM."""
import re
import signal
import subprocess

from e2e_harness import CLI, RUNNING, STOPPED, check, run


def test(scenario):
    server, tap = scenario.tapped_server()
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port)

    client = scenario.client(folder)
    # The caption carries the project's version, the one --version prints.
    version = subprocess.run([CLI, "--version"], capture_output=True, text=True,
                             check=True).stdout.split()[1]
    client.wait_for("^Halyard v" + re.escape(version) + " BETA$")
    client.wait_for(r"^status:  服务正在启动\.\.\.$")
    client.wait_for(r"^account: 帐户名：demo$")
    client.wait_for(r"^log: demo 登录成功,时间:")
    running = client.wait_for("^" + RUNNING + "demo$")
    # Every run-log and account line is one output line of its own: no carriage return, no
    # empty line, the eight account lines together.
    shown = client.output.lines[:running + 1]
    check(all(line and "\r" not in line for line in shown), f"a stray line end: {shown!r}")
    check("log: 客户端与服务器握手成功" in shown, f"no handshake line of its own: {shown!r}")
    first = shown.index("account: 帐户名：demo")
    check(all(line.startswith("account: ") for line in shown[first:first + 8]),
          f"the account lines are not together: {shown[first:first + 8]!r}")
    check(server.admin("sessions").stdout.startswith("demo session"),
          "the server lists no session for demo")

    # A notice pushed by the operator reaches the client's output as one line.
    pushed = server.admin("notice", "demo", "维护通知/t今晚 23:00 重启/t第二段")
    check(pushed.returncode == 0, f"the notice was not queued: {pushed.stdout}{pushed.stderr}")
    client.wait_for(r"^notice: 维护通知 \| 今晚 23:00 重启/t第二段$", start=running)

    # SIGTERM: the logout goes out on the control connection, then the client ends with 0.
    status = client.stop(signal.SIGTERM)
    check(status == 0, f"exit status {status} after SIGTERM")
    check(tap.logged_out.is_set(), "no logout reached the server before the client ended")
    check(client.output.lines[-1] == STOPPED,
          f"last line is not the stopped state: {client.output.lines[-1]!r}")
    check(server.admin("sessions").stdout.strip() == "", "the session is still live")


if __name__ == "__main__":
    run(test)
