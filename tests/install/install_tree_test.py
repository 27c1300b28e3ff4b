"""Installs the build tree into scratch roots, one per package, and checks what a desktop finds.

Skips (77) only when desktop-file-validate or appstreamcli is not installed.
"""

import configparser
import gzip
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
# Install component: its package and the manual pages (program, section) it holds.
COMPONENTS = {
    "client": ("halyard", [("halyard", 1), ("halyard-cli", 1)]),
    "server": ("halyard-server", [("halyard-server", 8)]),
}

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


def expected_files(component):
    package, pages = COMPONENTS[component]
    files = {f"{PREFIX}/share/doc/{package}/{name}" for name in ("copyright", "changelog.gz")}
    for program, section in pages:
        files.add(f"{PREFIX}/bin/{program}")
        files.add(f"{PREFIX}/share/man/man{section}/{program}.{section}.gz")
    if component == "client":
        files.add(f"{PREFIX}/share/applications/{APP_ID}.desktop")
        files.add(f"{PREFIX}/share/metainfo/{APP_ID}.metainfo.xml")
        files.update(f"{PREFIX}/share/icons/hicolor/{n}x{n}/apps/halyard.png" for n in ICON_SIZES)
    else:
        files.add(f"{PREFIX}/{SERVER_UNIT}")
    return files


def check_manual_pages(root, component, version):
    """Each page was made from the program's own --help: its title names the program, the
    section and the project's version, and it lists the program's options."""
    for program, section in COMPONENTS[component][1]:
        path = os.path.join(root, PREFIX, f"share/man/man{section}/{program}.{section}.gz")
        with gzip.open(path, "rt", encoding="utf-8") as f:
            page = f.read()
        title = next((line for line in page.splitlines() if line.startswith(".TH ")), "")
        check(title.startswith(f'.TH {program.upper()} "{section}"')
              and f'"{program} {version}"' in title,
              f"{program}.{section}: title {title!r}")
        check(r"\-\-help" in page, f"{program}.{section} lists no options")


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
    # Each component into a root of its own, as its package lays it out.
    with tempfile.TemporaryDirectory() as client, tempfile.TemporaryDirectory() as server:
        roots = {"client": client, "server": server}
        for component, root in roots.items():
            env = dict(os.environ, DESTDIR=root)
            result = run([cmake, "--install", build, "--prefix", "/" + PREFIX,
                          "--component", component], env=env)
            if not check(result.returncode == 0,
                         f"cmake --install --component {component}: "
                         f"{result.stdout}{result.stderr}"):
                continue
            installed = {os.path.relpath(os.path.join(d, f), root)
                         for d, _, names in os.walk(root) for f in names}
            expected = expected_files(component)
            check(installed == expected,
                  f"{component} tree differs: extra {sorted(installed - expected)}, "
                  f"missing {sorted(expected - installed)}")
            check_manual_pages(root, component, version)
        if not failures:
            check_versions(client, version)
            check_launcher(client)
            check_metainfo(client)
            check_server_unit(server)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
