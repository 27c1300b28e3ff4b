"""Installs the build tree into a scratch root and checks what a desktop finds there.

Skips (77) only when desktop-file-validate or appstreamcli is not installed.
"""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

APP_ID = "io.github.halyard.Halyard"
PROGRAMS = ["halyard", "halyard-cli", "halyard-server"]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
PREFIX = "usr"
SERVER_UNIT = "lib/systemd/system/halyard-server.service"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=60, **kwargs)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def expected_files():
    files = {f"{PREFIX}/bin/{p}" for p in PROGRAMS}
    files.add(f"{PREFIX}/share/applications/{APP_ID}.desktop")
    files.add(f"{PREFIX}/share/metainfo/{APP_ID}.metainfo.xml")
    files.update(f"{PREFIX}/share/icons/hicolor/{n}x{n}/apps/halyard.png" for n in ICON_SIZES)
    files.add(f"{PREFIX}/{SERVER_UNIT}")
    return files


def check_versions(root, version):
    bin_dir = os.path.join(root, PREFIX, "bin")
    # No display: a window program that started Qt before answering would fail here.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["QT_QPA_PLATFORM"] = "xcb"
    for program in ["halyard-cli", "halyard"]:
        with tempfile.TemporaryDirectory() as folder:
            result = run([os.path.join(bin_dir, program), "--version"], cwd=folder, env=env)
            check(result.returncode == 0,
                  f"{program} --version ended with {result.returncode}: {result.stderr}")
            check(result.stdout == f"{program} {version}\n",
                  f"{program} --version printed {result.stdout!r}")
            left = os.listdir(folder)
            check(not left, f"{program} --version wrote {left} in its folder")


def check_launcher(root):
    desktop = os.path.join(root, PREFIX, "share/applications", f"{APP_ID}.desktop")
    result = run(["desktop-file-validate", desktop])
    check(result.returncode == 0 and not result.stdout.strip(),
          f"desktop-file-validate: {result.stdout}{result.stderr}")
    entry = configparser.RawConfigParser(strict=True, interpolation=None)
    entry.optionxform = str
    entry.read(desktop, encoding="utf-8")
    section = entry["Desktop Entry"]
    program = section.get("Exec", "").split()[0] if section.get("Exec") else ""
    check(program in PROGRAMS and os.access(os.path.join(root, PREFIX, "bin", program), os.X_OK),
          f"Exec={section.get('Exec')} names no installed program")
    check(section.get("Icon") == "halyard", f"Icon={section.get('Icon')} is not the themed icon")
    for size in ICON_SIZES:
        icon = os.path.join(root, PREFIX, f"share/icons/hicolor/{size}x{size}/apps/halyard.png")
        if check(os.path.isfile(icon), f"no {size}x{size} icon"):
            check(png_size(icon) == (size, size), f"{icon} is {png_size(icon)}, not {size} px")


def check_server_unit(root):
    with open(os.path.join(root, PREFIX, SERVER_UNIT), encoding="utf-8") as f:
        unit = f.read()
    check(f"ExecStart=/{PREFIX}/bin/halyard-server serve" in unit,
          "the systemd unit does not start the installed halyard-server")


def check_metainfo(root):
    metainfo = os.path.join(root, PREFIX, "share/metainfo", f"{APP_ID}.metainfo.xml")
    result = run(["appstreamcli", "validate", "--no-net", metainfo])
    check(result.returncode == 0, f"appstreamcli validate: {result.stdout}{result.stderr}")
    component = ElementTree.parse(metainfo).getroot()
    check(component.findtext("id") == APP_ID, f"metainfo id {component.findtext('id')}")
    launchable = component.find("launchable[@type='desktop-id']")
    check(launchable is not None and launchable.text == f"{APP_ID}.desktop",
          "metainfo launchable is not the installed launcher")


def main():
    missing = [tool for tool in ("desktop-file-validate", "appstreamcli") if not shutil.which(tool)]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        return 77
    cmake = os.environ["CMAKE_COMMAND"]
    build = os.environ["HALYARD_BUILD_DIR"]
    version = os.environ["HALYARD_VERSION"]
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, DESTDIR=root)
        result = run([cmake, "--install", build, "--prefix", "/" + PREFIX], env=env)
        if not check(result.returncode == 0, f"cmake --install: {result.stdout}{result.stderr}"):
            print("\n".join(failures))
            return 1
        installed = {os.path.relpath(os.path.join(d, f), root)
                     for d, _, names in os.walk(root) for f in names}
        check(installed == expected_files(),
              f"installed tree differs: extra {sorted(installed - expected_files())}, "
              f"missing {sorted(expected_files() - installed)}")
        check_versions(root, version)
        check_launcher(root)
        check_metainfo(root)
        check_server_unit(root)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
