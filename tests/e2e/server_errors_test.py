"""halyard-server refuses to start with a clear message and a status that tells why: a bad
command line (2), a bad accounts or server list file (3), a port or the admin socket in use (4),
the admin socket's folder missing (5). Every case ends within a few seconds."""
import os
import socket
import subprocess

from e2e_harness import SERVER, check, md5, run

ADMIN = "{root}/admin/admin.sock"


def start(scenario, *args):
    """Runs the server on free ports unless `args` name a port."""
    ports = [p for option, value in (("--control-port", "0"), ("--list-port", "0"),
                                     ("--admin-socket", ADMIN.format(root=scenario.root)))
             if option not in args for p in (option, value)]
    return subprocess.run([SERVER, *ports, *args],
                          env=scenario.env, capture_output=True, text=True, timeout=15,
                          stdin=subprocess.DEVNULL)


def test(scenario):
    good = scenario.write("accounts.txt", f"demo {md5('demo')} 2 8 2099-12-31 64\n")
    malformed = scenario.write("malformed.txt", f"demo {md5('demo')} 2 8 2099-12-31 64\nbob x\n")
    bad_list = scenario.write("servers.txt", "1 emoji \U0001F600 127.0.0.1 1|;")
    missing = os.path.join(scenario.root, "nowhere", "accounts.txt")
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    busy_port = str(busy.getsockname()[1])
    try:
        cases = [
            (["--no-such-option"], 2, "--no-such-option"),
            (["--control-port", "70000"], 2, "--control-port"),
            (["--accounts", malformed], 3, f"accounts file {malformed}, line 2"),
            (["--accounts", missing], 3, f"cannot read accounts file {missing}"),
            (["--accounts", good, "--server-list", bad_list], 3, "GBK"),
            (["--control-port", busy_port], 4,
             f"control port: cannot listen on 127.0.0.1:{busy_port}: Address already in use"),
            (["--list-port", busy_port], 4,
             f"list port: cannot listen on 127.0.0.1:{busy_port}: Address already in use"),
            (["--admin-socket", os.path.join(scenario.root, "no", "such", "admin.sock")], 5,
             "cannot make the admin socket folder"),
        ]
        for args, status, message in cases:
            done = start(scenario, *args)
            what = f"halyard-server {' '.join(args)}"
            check(done.returncode == status,
                  f"{what} ended with {done.returncode}, not {status}: {done.stderr}")
            check(message in done.stderr, f"{what} did not say {message!r}: {done.stderr}")
            check("stopped" not in done.stdout, f"{what} served: {done.stdout}")
    finally:
        busy.close()

    # A second server on the first one's admin socket: in use, and the first goes on.
    first = scenario.server()
    second = start(scenario, "--admin-socket", first.admin_socket)
    check(second.returncode == 4 and "another server answers" in second.stderr,
          f"a second server on a live admin socket: {second.returncode} {second.stderr}")
    check(first.admin("sessions").returncode == 0, "the first server stopped answering")


if __name__ == "__main__":
    run(test)
