"""GBK where the files and the service speak it, whatever the locale: server.dat of Chinese GBK
names listed as UTF-8, the service's UTF-8 list sent as GBK, a Chinese password digested over
its GBK bytes, and characters GBK lacks refused.

openssl is the independent DES oracle: it writes and reads server.dat here."""
import hashlib
import os
import shutil
import subprocess
import sys

from e2e_harness import RUNNING, SKIP, check, free_port, run

CONFIG_KEY = b"lanternmix"[:8]  # the default configuration key; DES takes its first 8 bytes
EMOJI = "\U0001F600"


def openssl_des(data, decrypt=False):
    args = ["openssl", "enc", "-des-ecb", "-nopad", "-K", CONFIG_KEY.hex(),
            "-provider", "legacy", "-provider", "default"] + (["-d"] if decrypt else [])
    if not decrypt:
        data += b"\0" * (-len(data) % 8 or 8)  # zero padding, at least one zero byte
    done = subprocess.run(args, input=data, capture_output=True, timeout=10)
    check(done.returncode == 0, f"openssl failed: {done.stderr!r}")
    return done.stdout


def run_cli(scenario, folder, locale, *args, stdin_text=None):
    """halyard-cli under `locale` ({"LANG": ...} or {"LC_ALL": ...}) alone."""
    env = {k: v for k, v in scenario.env.items() if k not in ("LANG", "LC_ALL", "LC_CTYPE")}
    env.update(locale)
    return subprocess.run([os.environ["HALYARD_CLI"], "--folder", folder, *args], env=env,
                          input=None if stdin_text is None else stdin_text.encode("utf-8"),
                          capture_output=True, timeout=30)


def listed_rows(done):
    """The (number, name, description) rows `servers` printed, read as UTF-8."""
    lines = done.stdout.decode("utf-8").splitlines()[2:]
    return [tuple(part.strip("* ") for part in line.split("\t")[:3]) for line in lines]


LOCALES = [{"LANG": "C.UTF-8"}, {"LANG": "C"}, {"LC_ALL": "C"}]


def test(scenario):
    if shutil.which("openssl") is None:
        print("openssl is missing: no DES oracle", flush=True)
        sys.exit(SKIP)

    # server.dat as the service writes it: GBK names, listed as UTF-8 under every locale.
    folder = scenario.folder("written")
    records = [("1", "华东-上海", "电信双线"), ("2", "香港", "国际出口")]
    text = "".join(f"{n} {name} {note} 127.0.0.1 18443|;" for n, name, note in records)
    with open(os.path.join(folder, "server.dat"), "wb") as f:
        f.write(openssl_des(text.encode("gbk")))
    for locale in LOCALES:
        done = run_cli(scenario, folder, locale, "servers")
        check(done.returncode == 0, f"servers under {locale}: {done.stdout!r}")
        check(listed_rows(done) == records, f"servers under {locale} lists {listed_rows(done)}")

    # The service's list file is UTF-8; the list it sends, and the client stores, is GBK.
    password = "密码"
    accounts = scenario.write("accounts.txt", "alice " + hashlib.md5(
        password.encode("gbk")).hexdigest() + " 2 8 2099-12-31 64\n")
    control_port = free_port()
    served = [(1, "北京", control_port), (2, "广州", free_port())]
    server = scenario.server(control_port, extra=[
        "--accounts", accounts, "--server-list", scenario.write("servers.txt", "".join(
            f"{n} {name} 线路 127.0.0.1 {port}|;" for n, name, port in served))])
    client_folder = scenario.folder()
    scenario.prepare_client(client_folder, server.list_port, account="alice", password=password)
    with open(os.path.join(client_folder, "server.dat"), "rb") as f:
        stored = openssl_des(f.read(), decrypt=True).split(b"\0")[0]
    expected = "".join(f"{n} {name} 线路 127.0.0.1 {port}|;" for n, name, port in served)
    check(stored == expected.encode("gbk"), f"server.dat holds {stored!r}")
    done = run_cli(scenario, client_folder, {"LANG": "C"}, "servers")
    check(listed_rows(done) == [("1", "北京", "线路"), ("2", "广州", "线路")],
          f"downloaded list reads {listed_rows(done)}")

    # The saved Chinese password's digest is the one the accounts file holds: the login passes.
    client = scenario.client(client_folder)
    client.wait_for("^" + RUNNING + "alice$")
    check(client.stop() == 0, "the client did not end cleanly")

    # Characters GBK lacks are refused where they are typed, and at the service's start.
    steps = [
        (["account", "ab" + EMOJI], None, "账号名不能包含表情符号等特殊字符!"),
        (["account", "alice", "--password-stdin", "--remember-password", "on"],
         "pw" + EMOJI + "\n", "账号密码不能包含表情符号等特殊字符!"),
        # 16 Chinese characters are 32 GBK bytes: over the saved password's 30.
        (["account", "alice", "--password-stdin", "--remember-password", "on"],
         "中文密码" * 4 + "\n", "账号密码长度不能超过30个字母!"),
    ]
    for args, stdin_text, message in steps:
        done = run_cli(scenario, client_folder, {"LANG": "C.UTF-8"}, *args, stdin_text=stdin_text)
        output = done.stdout.decode("utf-8")
        check(done.returncode == 1 and f"message: {message}" in output,
              f"{args}: status {done.returncode}, output {output!r}")

    bad_list = scenario.write("emoji.txt", f"1 {EMOJI} x 127.0.0.1 1|;")
    refused = subprocess.run(
        [os.environ["HALYARD_SERVER"], "--control-port", "0", "--list-port", "0", "--no-admin",
         "--server-list", bad_list], env=scenario.env, capture_output=True, text=True, timeout=10)
    check(refused.returncode == 3 and "GBK" in refused.stderr,
          f"the server started with a list GBK cannot hold: {refused.returncode} {refused.stderr!r}")


if __name__ == "__main__":
    run(test)
