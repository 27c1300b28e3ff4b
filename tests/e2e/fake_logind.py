"""A stand-in for the login manager on the bus that DBUS_SYSTEM_BUS_ADDRESS names: it takes
org.freedesktop.login1 and, for each line "sleep" or "wake" on its standard input, sends
PrepareForSleep(true) or PrepareForSleep(false) from /org/freedesktop/login1. Prints "ready"
once it owns the name and "sent LINE" after each signal.

Runs with Debian's python3 (python3-dbus, python3-gi); ends when its standard input closes.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"


class Manager(dbus.service.Object):
    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):  # noqa: N802 (the bus's name)
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    manager = Manager(bus, PATH)
    loop = GLib.MainLoop()

    pending = bytearray()

    def on_input(source, condition):
        data = os.read(sys.stdin.fileno(), 4096)
        if not data:
            loop.quit()
            return False
        pending.extend(data)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            word = line.decode().strip()
            if word in ("sleep", "wake"):
                manager.PrepareForSleep(word == "sleep")
                bus.flush()
                print(f"sent {word}", flush=True)
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
