"""halyard-server's store commands and a server serving from the store, as real processes: an
account added with `accounts add` logs in through halyard-cli; `accounts set --disabled` ends
its session with the close notice for changed account data; bad fields exit with 2; a store
whose schema is newer than the program stops both the commands and `serve` with 3."""
import os
import sqlite3
import subprocess

from e2e_harness import DROPPED, RUNNING, SERVER, check, free_port, run

CHANGED = DROPPED + "用户资料已修改，请重新登录!"


def store_command(scenario, store, *words, stdin_text=""):
    return subprocess.run([SERVER, "--store", store, *words], input=stdin_text, text=True,
                          capture_output=True, timeout=60, env=scenario.env)


def test(scenario):
    path = os.path.join(scenario.root, "halyard.db")
    store = "sqlite:" + path
    added = store_command(scenario, store, "accounts", "add", "ann", "--password-stdin",
                          "--expiry", "2099-12-31", "--max-connections", "8",
                          stdin_text="ann-pw\n")
    check(added.returncode == 0, f"accounts add ended with {added.returncode}: {added.stderr}")
    listed = store_command(scenario, store, "accounts", "list").stdout
    check(listed == "ann type 2 expires 2099-12-31 max connections 8 bandwidth 0 kb\n",
          f"accounts list printed {listed!r}")
    bad = store_command(scenario, store, "accounts", "add", "tim", "--password-stdin",
                        "--expiry", "2099-02-30", stdin_text="x\n")
    check(bad.returncode == 2 and "YYYY-MM-DD" in bad.stderr,
          f"a bad date ended with {bad.returncode}: {bad.stderr}")

    control_port = free_port()
    server_list = scenario.served_list([(1, "store", control_port)])
    server = scenario.server(control_port, extra=["--store", store, "--store-poll-ms", "100",
                                                  "--server-list", server_list])
    folder = scenario.folder("ann")
    scenario.prepare_client(folder, server.list_port, account="ann", password="ann-pw",
                            auto_conn=False)
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "ann$")

    disabled = store_command(scenario, store, "accounts", "set", "ann", "--disabled")
    check(disabled.returncode == 0, f"accounts set ended with {disabled.returncode}")
    client.wait_for("^" + CHANGED + "$")
    check(client.process.wait(15) == 1, "ann's client did not end")
    server.kill()

    with sqlite3.connect(path) as db:
        db.execute("UPDATE schema_version SET version = version + 1")
    newer = store_command(scenario, store, "accounts", "list")
    check(newer.returncode == 3 and "newer than this program" in newer.stderr,
          f"a newer store: accounts list ended with {newer.returncode}: {newer.stderr}")
    serve = subprocess.run([SERVER, "serve", "--store", store, "--control-port", "0",
                            "--list-port", "0", "--no-admin"], capture_output=True, text=True,
                           timeout=60, env=scenario.env)
    check(serve.returncode == 3, f"serve on a newer store ended with {serve.returncode}")


if __name__ == "__main__":
    run(test)
