"""SIGHUP makes halyard-server read its accounts file and server list again without dropping
sessions: a session whose account kept its record runs on, one whose account changed or was
removed ends with the close notice for changed account data (the client shows it), an account
added can log in, the list port serves the new list, and a file that became unusable changes nothing."""
import signal

from e2e_harness import DROPPED, RUNNING, check, free_port, md5, run

CHANGED = DROPPED + "用户资料已修改，请重新登录!"


def accounts(*entries):
    return "".join(f"{name} {md5(password)} 2 8 2099-12-31 64\n" for name, password in entries)


def test(scenario):
    path = scenario.write("accounts.txt", accounts(("demo", "demo"), ("second", "second-pw"),
                                                   ("third", "third-pw")))
    control_port = free_port()
    server_list = scenario.served_list([(1, "before", control_port)])
    server = scenario.server(control_port, extra=["--accounts", path, "--server-list", server_list])
    folders = {}
    for name, password in (("demo", "demo"), ("second", "second-pw"), ("third", "third-pw")):
        folders[name] = scenario.folder(name)
        scenario.prepare_client(folders[name], server.list_port, account=name,
                                password=password, auto_conn=False)
    clients = {name: scenario.client(folder) for name, folder in folders.items()}
    for name, client in clients.items():
        client.wait_for("^" + RUNNING + name + "$")

    # A file that no longer reads: nothing changes, every session goes on.
    scenario.write("accounts.txt", accounts(("demo", "demo")) + "broken line\n")
    server.process.send_signal(signal.SIGHUP)
    server.output.wait_for("reload failed, nothing changed: accounts file .*line 2", 10)
    sessions = server.admin("sessions").stdout
    for name in clients:
        check(f"\n{name} session " in "\n" + sessions, f"{name} lost its session:\n{sessions}")

    # demo unchanged, second's password changed, third removed, fourth added; a new list.
    scenario.served_list([(1, "after", control_port)])
    scenario.write("accounts.txt", accounts(("demo", "demo"), ("second", "new-pw"),
                                            ("fourth", "fourth-pw")))
    mark = len(server.output.lines)
    server.process.send_signal(signal.SIGHUP)
    server.output.wait_for("^reloaded: 3 accounts", 10, start=mark)
    for name in ("second", "third"):
        clients[name].wait_for("^" + CHANGED + "$")
        check(clients[name].process.wait(15) == 1, f"{name}'s client did not end")
    sessions = server.admin("sessions").stdout
    check(sessions.startswith("demo session ") and sessions.count(" session ") == 1,
          f"demo's session did not run on alone:\n{sessions}")
    check(DROPPED not in clients["demo"].output.text(), "demo's session was dropped")

    fourth = scenario.folder("fourth")
    scenario.prepare_client(fourth, server.list_port, account="fourth", password="fourth-pw",
                            auto_conn=False)
    listed = scenario.cli(fourth, "servers").stdout
    check("after" in listed and "before" not in listed, f"the list was not read again:\n{listed}")
    added = scenario.client(fourth)
    added.wait_for("^" + RUNNING + "fourth$")
    check(added.stop() == 0 and clients["demo"].stop() == 0, "a client did not end with 0")


if __name__ == "__main__":
    run(test)
