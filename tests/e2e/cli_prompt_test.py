"""The login prompt on a terminal: the prompt's checks and messages, the password without echo,
and Ctrl-C while it waits."""
import os
import pty
import select
import signal
import termios
import time

from e2e_harness import CLI, RUNNING, Failure, check, md5, run

PASSWORD = "s3cret-pw"


class Terminal:
    """halyard-cli with a pseudo-terminal as its controlling terminal and output."""

    def __init__(self, folder, env):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.execve(CLI, [CLI, "--folder", folder], env)
        self.seen = b""

    def expect(self, text, timeout=15):
        """Reads until `text` has appeared after everything matched before; returns what came
        in front of it."""
        wanted = text.encode()
        deadline = time.monotonic() + timeout
        while wanted not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                raise Failure(f"no {text!r} on the terminal; it shows:\n{self.seen.decode(errors='replace')}")
            try:
                self.seen += os.read(self.master, 4096)
            except OSError:
                raise Failure(f"the terminal closed before {text!r}:\n{self.seen.decode(errors='replace')}")
        before, _, self.seen = self.seen.partition(wanted)
        return before.decode(errors="replace")

    def type(self, text):
        os.write(self.master, text.encode())

    def echo_on(self):
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)

    def wait(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            try:  # keep the terminal drained so the client never blocks on its output
                if select.select([self.master], [], [], 0.1)[0]:
                    self.seen += os.read(self.master, 4096)
            except OSError:
                pass
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise Failure("the client did not end")

    def close(self):
        os.close(self.master)


def test(scenario):
    accounts = scenario.write("accounts.txt", f"demo {md5(PASSWORD)} 2 8 2099-12-31 64\n")
    server = scenario.server(extra=["--accounts", accounts])
    folder = scenario.folder()
    scenario.prepare_client(folder, server.list_port, password=PASSWORD)
    done = scenario.cli(folder, "account", "--remember-password", "off")
    check(done.returncode == 0, f"remember-password off: {done.stdout}")

    terminal = Terminal(folder, scenario.env)
    try:
        # Each refusal shows its message and asks again, the account pre-filled from config.ini.
        for account, password, message in [
            ("", "", "密码不能为空!"),
            ("abcdefghijklmnopq", "x", "账号名输入长度不能大于16个字母!"),
            ("  ", "x", "账号名不能为空!"),
            ("demo", "x" * 33, "密码长度不能超过32个字母!"),
        ]:
            terminal.expect("帐  户 [demo]: ")
            terminal.type(account + "\n")
            terminal.expect("密  码: ")
            terminal.type(password + "\n")
            terminal.expect("message: " + message + "\r\n")
        terminal.expect("帐  户 [demo]: ")
        terminal.type(" demo \n")
        terminal.expect("密  码: ")
        check(not terminal.echo_on(), "the password is echoed")
        terminal.type(PASSWORD + "\n")
        shown = terminal.expect(RUNNING + "demo")
        check(PASSWORD not in shown, "the typed password appeared on the terminal")
        check(terminal.echo_on(), "echo stays off after the prompt")
        os.kill(terminal.pid, signal.SIGTERM)
        check(terminal.wait() == 0, "the client did not end with 0 after SIGTERM")
    finally:
        terminal.close()

    # Ctrl-C at the password question ends the client at once, with the echo back on.
    terminal = Terminal(folder, scenario.env)
    try:
        terminal.expect("帐  户 [demo]: ")
        terminal.type("\n")
        terminal.expect("密  码: ")
        terminal.type("\x03")
        check(terminal.wait() == 0, "Ctrl-C at the prompt did not end the client with 0")
        check(terminal.echo_on(), "Ctrl-C at the prompt left the echo off")
    finally:
        terminal.close()


if __name__ == "__main__":
    run(test)
