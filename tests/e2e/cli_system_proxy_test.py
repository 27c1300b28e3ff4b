"""The system proxy switch: with the setting on (手动), GNOME's proxy settings point at the client's
ports while it runs and hold the user's own values again after a session end, after an exit and
after a kill -9 followed by a new start; a value the user changed meanwhile stays as the user
set it. With 自动 (PAC) they point at the HTTP port's PAC script, which the port serves. GNOME's
settings live in a key file under the scenario's own XDG_CONFIG_HOME."""
import os
import shutil
import signal
import subprocess
import urllib.request

from e2e_harness import DROPPED, RUNNING, SKIP, check, free_port, run

SCHEMA = "org.gnome.system.proxy"
SAVED = "system-proxy.saved"

# The user's own settings before the client runs: some of them not the defaults.
USER = {
    (SCHEMA, "mode"): "'auto'",
    (SCHEMA, "autoconfig-url"): "'http://wpad.example/wpad.dat'",
    (SCHEMA, "ignore-hosts"): "['localhost', '10.0.0.0/8']",
    (SCHEMA + ".socks", "host"): "'socks.example'",
    (SCHEMA + ".socks", "port"): "9050",
    (SCHEMA + ".http", "host"): "''",
    (SCHEMA + ".http", "port"): "8080",
    (SCHEMA + ".https", "host"): "''",
    (SCHEMA + ".https", "port"): "0",
}


def gsettings(scenario, *args):
    done = subprocess.run(["gsettings", *args], env=scenario.env, capture_output=True, text=True,
                          timeout=10)
    check(done.returncode == 0, f"gsettings {' '.join(args)}: {done.stderr}")
    return done.stdout.strip()


def settings(scenario):
    """The keys of USER as `gsettings get` prints them, all read by one run: a run per key made
    the test spend most of its limit starting gsettings on a busy machine."""
    values = {}
    for line in gsettings(scenario, "list-recursively", SCHEMA).splitlines():
        schema, key, value = line.split(" ", 2)
        values[(schema, key)] = value
    return {name: values.get(name) for name in USER}


def pointed_at(socks_port, http_port, mode="'manual'"):
    want = {
        (SCHEMA, "mode"): mode,
        (SCHEMA, "autoconfig-url"): USER[(SCHEMA, "autoconfig-url")],
        (SCHEMA, "ignore-hosts"): "['localhost', '127.0.0.1', '::1']",
        (SCHEMA + ".socks", "host"): "'127.0.0.1'",
        (SCHEMA + ".socks", "port"): str(socks_port),
    }
    for schema in (SCHEMA + ".http", SCHEMA + ".https"):
        want[(schema, "host")] = "'127.0.0.1'"
        want[(schema, "port")] = str(http_port)
    return want


SYSTEM_SCHEMAS = "/usr/share/glib-2.0/schemas"


def test(scenario):
    if shutil.which("gsettings") is None:
        print("skipped: gsettings is not installed (libglib2.0-bin)")
        raise SystemExit(SKIP)
    # The scenario hides the system's data folders from the client; the desktop's schemas are
    # named directly.
    scenario.env.update(GSETTINGS_BACKEND="keyfile", GSETTINGS_SCHEMA_DIR=SYSTEM_SCHEMAS)
    scenario.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if subprocess.run(["gsettings", "list-keys", SCHEMA], env=scenario.env,
                      capture_output=True).returncode != 0:
        print("skipped: the schema " + SCHEMA + " is not installed (gsettings-desktop-schemas)")
        raise SystemExit(SKIP)
    for (schema, key), value in USER.items():
        gsettings(scenario, "set", schema, key, value)

    server = scenario.server()
    folder = scenario.folder()
    socks_port, http_port = free_port(), free_port()
    scenario.prepare_client(folder, server.list_port, socks_port=socks_port, http_port=http_port,
                            auto_conn=False)
    done = scenario.cli(folder, "network", "--system-proxy", "on")
    check(done.returncode == 0, f"network --system-proxy on: {done.stdout}")
    running = pointed_at(socks_port, http_port)

    # Exit: pointed at the ports while running, the user's values after.
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")
    check(settings(scenario) == running, f"while running: {settings(scenario)}")
    check(client.stop() == 0, "the client did not end with 0")
    check(settings(scenario) == USER, f"after the exit: {settings(scenario)}")
    check(not os.path.exists(os.path.join(folder, SAVED)), "saved values left after the exit")

    # A session the server ends (no auto_conn): the service stops, the values come back.
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")
    check(settings(scenario) == running, f"running again: {settings(scenario)}")
    check(server.admin("close", "demo", "1").returncode == 0, "admin close failed")
    client.wait_for("^" + DROPPED)
    check(client.process.wait(15) == 1, "the client did not end at rest")
    check(settings(scenario) == USER, f"after the session end: {settings(scenario)}")

    # A change the user makes while it runs is kept; the rest comes back.
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")
    gsettings(scenario, "set", SCHEMA + ".socks", "port", "1234")
    check(client.stop() == 0, "the client did not end with 0")
    kept = dict(USER)
    kept[(SCHEMA + ".socks", "port")] = "1234"
    check(settings(scenario) == kept, f"after the exit, user change: {settings(scenario)}")
    gsettings(scenario, "set", SCHEMA + ".socks", "port", USER[(SCHEMA + ".socks", "port")])

    # kill -9: the ports stay set; the next start (setting still on) keeps the user's values as
    # the ones to give back, and its exit gives them back.
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")
    client.process.send_signal(signal.SIGKILL)
    client.process.wait(10)
    check(settings(scenario) == running, f"after kill -9: {settings(scenario)}")
    check(os.path.exists(os.path.join(folder, SAVED)), "no saved values after kill -9")
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")
    check(settings(scenario) == running, f"started after kill -9: {settings(scenario)}")
    check(client.stop() == 0, "the client did not end with 0")
    check(settings(scenario) == USER, f"after kill -9, start and exit: {settings(scenario)}")

    # kill -9, then the setting off: the next start gives the values back before it logs in.
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")
    client.process.send_signal(signal.SIGKILL)
    client.process.wait(10)
    done = scenario.cli(folder, "network", "--system-proxy", "off")
    check(done.returncode == 0, f"network --system-proxy off: {done.stdout}")
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")
    check(settings(scenario) == USER, f"started after kill -9, setting off: {settings(scenario)}")
    check(client.stop() == 0, "the client did not end with 0")
    check(settings(scenario) == USER, f"setting off, after the exit: {settings(scenario)}")

    # 自动 (PAC): only the mode and the script's address change, and the port serves the script.
    done = scenario.cli(folder, "network", "--system-proxy", "auto")
    check(done.returncode == 0, f"network --system-proxy auto: {done.stdout}")
    client = scenario.client(folder)
    client.wait_for("^" + RUNNING + "demo$")
    pac_url = f"http://127.0.0.1:{http_port}/proxy.pac"
    by_script = dict(USER)
    by_script[(SCHEMA, "autoconfig-url")] = f"'{pac_url}'"
    check(settings(scenario) == by_script, f"running with the script: {settings(scenario)}")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(pac_url, timeout=15) as answer:
        check("FindProxyForURL" in answer.read().decode(), "the port did not serve the script")
    check(client.stop() == 0, "the client did not end with 0")
    check(settings(scenario) == USER, f"script, after the exit: {settings(scenario)}")


if __name__ == "__main__":
    run(test)
