"""A desktop notification service for the window tests, on the session bus that
DBUS_SESSION_BUS_ADDRESS names: it takes org.freedesktop.Notifications and prints one line
"notify APP_NAME<TAB>SUMMARY<TAB>BODY" for every notification it is given.

Runs with Debian's python3 (python3-dbus, python3-gi); ends at SIGTERM or when its standard
input closes.
"""
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        self.bus_name = dbus.service.BusName(NAME, bus, do_not_queue=True)
        self.last_id = 0
        super().__init__(bus, PATH)

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        print(f"notify {app_name}\t{summary}\t{body}", flush=True)
        return self.last_id

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test notifications", "halyard tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    service = Notifications(dbus.SessionBus())  # noqa: F841  (kept alive by the loop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, lambda *_: loop.quit())
    print("serving", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
