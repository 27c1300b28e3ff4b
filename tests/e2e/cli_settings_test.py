"""halyard-cli's settings subcommands: the settings dialog's checks, messages and saved values,
and the server list download's outcome as the exit status."""
import datetime
import os

from e2e_harness import check, free_port, md5, run

SAVED = "保存配置信息成功，重启代理客户端即可生效!"


def settings(scenario, folder):
    done = scenario.cli(folder, "show")
    check(done.returncode == 0, f"show: {done.stdout}")
    return dict(line.split(" ", 1) if " " in line else (line, "") for line in done.stdout.splitlines())


def test(scenario):
    server = scenario.server(extra=["--server-list", scenario.served_list(
        [(1, "first", free_port()), (2, "second", free_port())])])
    folder = scenario.folder()

    # Steps in order, on one folder: (arguments, standard input, status, message, settings after).
    # The message: None is not checked, "" means none was printed.
    steps = [
        # A save checks everything: a fresh config.ini has no account yet.
        (["network", "--socks-port", "1081"], None, 1, "账号名不能为空!", {"local_socks_port": "1080"}),
        (["account", "abcdefghijklmnopq"], None, 1, "账号名输入长度不能大于16个字母!", {"usr_name": ""}),
        (["account", "中文"], None, 1, "账号名不能输入中文!", {"usr_name": ""}),
        (["account", " abcdefghijklmnop "], None, 0, SAVED, {"usr_name": "abcdefghijklmnop"}),
        (["account", "demo", "--password-stdin", "--remember-password", "on"], "x" * 31 + "\n", 1,
         "账号密码长度不能超过30个字母!", {"usr_passwd": "(none)", "save_usr_passwd": "0"}),
        (["account", "demo", "--password-stdin", "--remember-password", "on"], " \n", 1,
         "账号密码不能为空!", {"usr_passwd": "(none)"}),
        (["account", "demo", "--password-stdin", "--remember-password", "on", "--auto-login", "on"],
         " demo \n", 0, SAVED,
         {"usr_name": "demo", "usr_passwd": "(stored)", "save_usr_passwd": "1", "auto_login": "1"}),
        # Saved again without a new password, the stored one stays; nothing that needs a new
        # login changed, so no restart message.
        (["account", "--auto-conn", "off"], None, 0, "", {"usr_passwd": "(stored)", "auto_conn": "0"}),
        (["network", "--http-port", "65535", "--socks-port", "off"], None, 0, SAVED,
         {"local_http_port": "65535", "local_socks_port": "0"}),
        (["network", "--http-port", "65536"], None, 1, "HTTP端口号必须在1～65535之间!",
         {"local_http_port": "65535"}),
        (["network", "--socks-port", "80a"], None, 1, "SOCKS端口号必须在1～65535之间!", {}),
        (["network", "--socks-port", "-5"], None, 1, "SOCKS端口号必须在1～65535之间!", {}),
        (["network", "--socks-port", " 1082", "--http-port", ""], None, 0, SAVED,
         {"local_socks_port": "1082", "local_http_port": "0"}),
        (["network", "--socks-port", "on", "--http-port", "on"], None, 0, SAVED,
         {"local_socks_port": "1080", "local_http_port": "8080"}),
        (["network", "--local-ip", "10.1.2.3"], None, 0, SAVED, {"local_ip": "10.1.2.3"}),
        (["network", "--local-ip", "localhost"], None, 1, "绑定本地地址设置不合法!", {"local_ip": "10.1.2.3"}),
        # The server list: a server.dat that cannot be opened (a link to itself), which the
        # download leaves alone, then the download into a fresh file.
        (["servers"], None, 1, "读取服务器信息失败!", {}),
        (["list-server", "127.0.0.1", str(server.list_port)], None, 0, None,
         {"srv_port": str(server.list_port)}),
        (["list-server", "127.0.0.300", "80"], None, 1, "not an IPv4 address: 127.0.0.300", {}),
        (["servers", "--refresh"], None, 1, "打开原服务器列表文件失败!", {"get_srv_date": "2010-01-01"}),
        (["choose", "2"], None, 1, "读取服务器信息失败!", {"cur_server_id": "1"}),
    ]
    os.symlink("server.dat", os.path.join(folder, "server.dat"))
    run_steps(scenario, folder, steps)

    os.remove(os.path.join(folder, "server.dat"))
    today = datetime.date.today().strftime("%Y-%m-%d")
    closed_port = free_port()  # nothing listens there
    run_steps(scenario, folder, [
        (["list-server", "127.0.0.1", str(closed_port)], None, 0, None, {}),
        (["servers", "--refresh"], None, 1, "读取服务器列表文件失败!", {"get_srv_date": "2010-01-01"}),
        (["list-server", "127.0.0.1", str(server.list_port)], None, 0, None, {}),
        (["servers", "--refresh"], None, 0, "读取服务器列表成功!", {"get_srv_date": today}),
        (["choose", "2"], None, 0, SAVED, {"cur_server_id": "2"}),
        (["choose", "3"], None, 1, "server.dat lists no server 3", {"cur_server_id": "2"}),
    ])
    # A server.dat that cannot be written (a folder in its place): the write failed, not a read.
    server_dat = os.path.join(folder, "server.dat")
    with open(server_dat, "rb") as f:
        old_list = f.read()
    os.remove(server_dat)
    os.mkdir(server_dat)
    run_steps(scenario, folder, [
        (["servers", "--refresh"], None, 1, "写入服务器列表文件失败!", {"get_srv_date": today}),
    ])
    os.rmdir(server_dat)
    with open(server_dat, "wb") as f:
        f.write(old_list)

    listed = scenario.cli(folder, "servers")
    check(listed.returncode == 0, f"servers: {listed.stdout}")
    rows = [line.split("\t")[:2] for line in listed.stdout.splitlines()[2:]]
    check(rows == [["  1", "first"], ["* 2", "second"]], f"servers lists {rows}")

    # The password is stored protected: neither the password nor its digest appear in the file.
    with open(os.path.join(folder, "config.ini"), "rb") as f:
        stored = f.read()
    check(b"\r\nusr_passwd v1:" in stored and md5("demo").encode() not in stored,
          "the password is not stored protected")


def run_steps(scenario, folder, steps):
    for args, stdin_text, want_status, want_message, want_settings in steps:
        done = scenario.cli(folder, *args, stdin_text=stdin_text)
        what = f"halyard-cli {' '.join(args)!r}"
        check(done.returncode == want_status, f"{what}: status {done.returncode}\n{done.stdout}")
        messages = [line[len("message: "):] for line in done.stdout.splitlines()
                    if line.startswith("message: ")]
        if want_message is not None:
            check(messages == ([want_message] if want_message else []), f"{what}: messages {messages}")
        now = settings(scenario, folder)
        for key, value in want_settings.items():
            check(now.get(key) == value, f"{what}: {key} is {now.get(key)!r}, not {value!r}")


if __name__ == "__main__":
    run(test)
