"""Checks the service's systemd unit with systemd's own tools.

`systemd-analyze verify` must pass without a single remark (it reports unknown keys and
unparsable values on stderr but still exits with 0), and the offline security review must rate
the sandbox at most 2.0 ("OK"). The unit is checked as installed, with ExecStart naming the
program of this build tree. Skips (77) when systemd-analyze is not installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile

PLACEHOLDER = "@HALYARD_SERVER_PATH@"
MAX_EXPOSURE = "20"  # tenths: 2.0


def main():
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        print("skipped: systemd-analyze not installed (Debian package systemd)")
        return 77
    source = os.path.join(os.environ["HALYARD_SOURCE_DIR"], "packaging", "halyard-server.service")
    program = os.environ["HALYARD_SERVER"]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    if PLACEHOLDER not in text:
        print(f"FAIL: {source} has no {PLACEHOLDER} for the program's path")
        return 1
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        unit = os.path.join(folder, "halyard-server.service")
        with open(unit, "w", encoding="utf-8") as f:
            f.write(text.replace(PLACEHOLDER, program))
        # The unit's Documentation= names the manual page the build made: verify looks it up.
        man8 = os.path.join(folder, "man", "man8")
        os.makedirs(man8)
        os.symlink(os.environ["HALYARD_SERVER_PAGE"], os.path.join(man8, "halyard-server.8.gz"))
        verify = subprocess.run([analyze, "verify", unit], capture_output=True, text=True,
                                timeout=60, stdin=subprocess.DEVNULL,
                                env=dict(os.environ, MANPATH=os.path.join(folder, "man")))
        if verify.returncode != 0 or verify.stdout.strip() or verify.stderr.strip():
            failures.append(f"systemd-analyze verify ended with {verify.returncode}:\n"
                            f"{verify.stdout}{verify.stderr}")
        security = subprocess.run(
            [analyze, "security", "--offline=true", f"--threshold={MAX_EXPOSURE}", "--no-pager",
             unit], capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        if security.returncode != 0:
            failures.append(f"systemd-analyze security ended with {security.returncode}:\n"
                            f"{security.stdout[-2000:]}{security.stderr}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
