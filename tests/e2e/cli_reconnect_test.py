"""A lost session: the session-lost line, and with auto_conn a new login once the server is back;
without auto_conn the client ends, since nothing would start the service again."""
from e2e_harness import DROPPED, RUNNING, check, free_port, md5, run


def test(scenario):
    control_port = free_port()
    tap = scenario.tap(control_port)
    # Two accounts, so that both clients can be logged in at once.
    accounts = scenario.write("accounts.txt", "".join(
        f"{name} {md5(password)} 2 8 2099-12-31 64\n"
        for name, password in (("demo", "demo"), ("second", "second-pw"))))
    extra = ["--server-list", scenario.served_list([(1, "tapped", tap.port)]),
             "--accounts", accounts]
    server = scenario.server(control_port, extra=extra)
    list_port = server.list_port
    reconnecting = scenario.folder("auto_conn_on")
    giving_up = scenario.folder("auto_conn_off")
    scenario.prepare_client(reconnecting, list_port, auto_conn=True)
    scenario.prepare_client(giving_up, list_port, account="second", password="second-pw",
                            auto_conn=False)

    first = scenario.client(reconnecting)
    second = scenario.client(giving_up)
    first_up = first.wait_for("^" + RUNNING + "demo$")
    second.wait_for("^" + RUNNING + "second$")

    server.kill()
    dropped = first.wait_for("^" + DROPPED, start=first_up)
    second.wait_for("^" + DROPPED)
    check(second.process.wait(15) == 1, "the client without auto_conn did not end with status 1")

    # Attempts while the server is down fail without a message, each logged with its time; the
    # one after it is back works and logs the outage's length.
    first.wait_for(r"^status:  正在重新连接\(第1次\)\.\.\.$", start=dropped)
    first.wait_for(r"第1次重新连接失败:", start=dropped)
    server = scenario.server(control_port, list_port, extra=extra)
    first.wait_for("^" + RUNNING + "demo$", timeout=20, start=dropped)
    first.wait_for(r"\d\d:\d\d:\d\d 服务已恢复,中断 ", start=dropped)
    check(not any(line.startswith("message: ") for line in first.output.lines[dropped:]),
          "a failed reconnection attempt showed a message:\n" + first.output.text())
    check(server.admin("sessions").stdout.startswith("demo session"),
          "the server has no session after the new login")
    check(first.stop() == 0, "the reconnected client did not end with 0")
    check(tap.logouts >= 1, "the reconnected session was not logged out")


if __name__ == "__main__":
    run(test)
