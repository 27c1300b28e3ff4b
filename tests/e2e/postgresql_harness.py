"""A PostgreSQL server of the test program's own, for the whole-program tests: made with initdb
in a temporary folder, listening on a Unix socket in that folder only (no TCP), stopped and
removed when the program ends. Never the machine's own cluster. Under root (as CI runs) it runs
as the package's `postgres` user, since PostgreSQL refuses to run as root."""
import os
import pwd
import shutil
import subprocess
import tempfile

USER = "halyard"
TOOL_LIMIT = 120  # seconds for one of PostgreSQL's programs


class Unavailable(Exception):
    """PostgreSQL is not installed or would not start."""


class PostgresqlServer:
    def __init__(self):
        try:
            found = subprocess.run(["pg_config", "--bindir"], capture_output=True, text=True,
                                   timeout=TOOL_LIMIT)
        except OSError:
            raise Unavailable("pg_config not found: is PostgreSQL installed?")
        if found.returncode != 0 or not found.stdout.strip():
            raise Unavailable("pg_config not found: is PostgreSQL installed?")
        self._bin = found.stdout.strip()
        # Its own top-level folder: the postgres user must reach it, and a test's folder is
        # private to the test's user.
        self.folder = tempfile.mkdtemp(prefix="halyard-pg-")
        self._as_postgres = os.geteuid() == 0
        if self._as_postgres:
            try:
                user = pwd.getpwnam("postgres")
            except KeyError:
                shutil.rmtree(self.folder, ignore_errors=True)
                raise Unavailable("running as root and there is no postgres user")
            os.chown(self.folder, user.pw_uid, user.pw_gid)
        self._data = os.path.join(self.folder, "data")
        self._log = os.path.join(self.folder, "server.log")
        self._databases = 0
        self.running = False
        made = self._tool("initdb", "-D", self._data, "-U", USER, "--auth=trust", "--no-sync",
                          "-E", "UTF8")
        if made.returncode != 0:
            self.remove()
            raise Unavailable("initdb failed: " + made.stdout + made.stderr)
        if not self.start():
            log = self.log_text()
            self.remove()
            raise Unavailable("pg_ctl start failed: " + log)

    def _tool(self, tool, *arguments):
        argv = (["runuser", "-u", "postgres", "--"] if self._as_postgres else [])
        return subprocess.run(argv + [os.path.join(self._bin, tool), *arguments],
                              capture_output=True, text=True, timeout=TOOL_LIMIT,
                              cwd=self.folder)

    def log_text(self):
        try:
            with open(self._log, encoding="utf-8", errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def start(self):
        # No TCP at all; the socket in the private folder; fsync off (a test's data need no
        # crash safety).
        started = self._tool("pg_ctl", "-D", self._data, "-l", self._log, "-w", "-o",
                             f"-c listen_addresses='' -c unix_socket_directories='{self.folder}'"
                             " -c fsync=off -c max_connections=200", "start")
        self.running = started.returncode == 0
        return self.running

    def stop(self):
        """Stops the server (the data stay): an outage for the tests."""
        stopped = self._tool("pg_ctl", "-D", self._data, "-w", "-m", "fast", "stop")
        if stopped.returncode == 0:
            self.running = False
        return stopped.returncode == 0

    def new_database(self):
        """A fresh, empty database; its libpq connection string."""
        self._databases += 1
        name = f"case{self._databases}"
        made = self._tool("createdb", "-h", self.folder, "-U", USER, name)
        if made.returncode != 0:
            raise Unavailable("createdb failed: " + made.stdout + made.stderr)
        return f"host={self.folder} dbname={name} user={USER}"

    def remove(self):
        if self.running:
            self._tool("pg_ctl", "-D", self._data, "-w", "-m", "immediate", "stop")
            self.running = False
        shutil.rmtree(self.folder, ignore_errors=True)
