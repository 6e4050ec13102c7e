#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads an accessible object over the accessibility bus, as a screen reader does.

Usage: atspi_read.py NAME [SECONDS]

Walks the accessible tree of every application registered on the session's accessibility bus
until it finds an object whose name is NAME, then prints its role, name, description and text
(the Text interface's whole text, or "-" without one), one per line as "key=value". Tries again
for up to SECONDS (default 20) while no such object is there; exits with status 1 when none was
found, 2 when the bus cannot be reached.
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


def main():
    name = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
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
                        print(f"{key}={value}")
                    return 0
        except dbus.DBusException as error:
            print(f"not yet: {error}", file=sys.stderr)
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
