#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads an accessible object over the accessibility bus, as a screen reader does.

Usage: atspi_read.py NAME [SECONDS] [--watch]

Walks the accessible tree of every application registered on the session's accessibility bus
until it finds an object whose name is NAME, then prints its role, name, description and text
(the Text interface's whole text, or "-" without one), one per line as "key=value". Tries again
for up to SECONDS (default 20) while no such object is there; exits with status 1 when none was
found, 2 when the bus cannot be reached.

With --watch it then listens, as a screen reader does, for the object's change of description:
it prints "listening" once it listens, and "changed=DESCRIPTION" when the change is announced
(exit status 0), or exits with status 3 when none came within SECONDS.
"""

import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
TEXT = "org.a11y.atspi.Text"
ROOT = "/org/a11y/atspi/accessible/root"


def accessibility_bus():
    session = dbus.SessionBus()
    launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
    address = dbus.Interface(launcher, "org.a11y.Bus").GetAddress()
    return dbus.bus.BusConnection(str(address))


def find(bus, service, path, name, depth=0):
    """The (service, path) of the first object named NAME at or below the one given."""
    if depth > 40:
        return None
    obj = bus.get_object(service, path, introspect=False)
    props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
    if str(props.Get(ACCESSIBLE, "Name")) == name:
        return service, path
    for child_service, child_path in dbus.Interface(obj, ACCESSIBLE).GetChildren():
        found = find(bus, str(child_service), str(child_path), name, depth + 1)
        if found is not None:
            return found
    return None


def describe(bus, service, path):
    obj = bus.get_object(service, path, introspect=False)
    props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
    accessible = dbus.Interface(obj, ACCESSIBLE)
    text = "-"
    if TEXT in [str(i) for i in accessible.GetInterfaces()]:
        text = str(dbus.Interface(obj, TEXT).GetText(0, -1))
    return {
        "role": str(accessible.GetRoleName()),
        "name": str(props.Get(ACCESSIBLE, "Name")),
        "description": str(props.Get(ACCESSIBLE, "Description")),
        "text": text,
    }


def watch(bus, service, path, seconds):
    """Waits for the announced change of the object's description; prints the description then
    read, as a screen reader reads it on that event (the event itself may carry the object
    rather than the text)."""
    from gi.repository import GLib

    changed = []
    loop = GLib.MainLoop()

    def on_property_change(kind, _detail1, _detail2, _value, *_rest, **where):
        if where.get("sender") == service and where.get("path") == path and \
                str(kind) == "accessible-description":
            changed.append(describe(bus, service, path)["description"])
            loop.quit()

    bus.add_signal_receiver(on_property_change, signal_name="PropertyChange",
                            dbus_interface="org.a11y.atspi.Event.Object",
                            sender_keyword="sender", path_keyword="path")
    registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                              introspect=False)
    dbus.Interface(registry, "org.a11y.atspi.Registry").RegisterEvent(
        "object:property-change:accessible-description")
    print("listening", flush=True)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    if not changed:
        return 3
    print(f"changed={changed[0]}", flush=True)
    return 0


def main():
    name = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    watching = "--watch" in sys.argv[3:]
    if watching:
        from dbus.mainloop.glib import DBusGMainLoop

        DBusGMainLoop(set_as_default=True)
    try:
        bus = accessibility_bus()
    except dbus.DBusException as error:
        print(f"no accessibility bus: {error}", file=sys.stderr)
        return 2
    deadline = time.monotonic() + seconds
    while True:
        try:
            registry = bus.get_object("org.a11y.atspi.Registry", ROOT, introspect=False)
            for service, path in dbus.Interface(registry, ACCESSIBLE).GetChildren():
                found = find(bus, str(service), str(path), name)
                if found is not None:
                    for key, value in describe(bus, *found).items():
                        print(f"{key}={value}", flush=True)
                    return watch(bus, *found, seconds) if watching else 0
        except dbus.DBusException as error:
            print(f"not yet: {error}", file=sys.stderr)
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
