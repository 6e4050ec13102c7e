# SPDX-License-Identifier: MIT
"""Runs a program with an assistive client listening, as a desktop with a screen reader has it.

Meant to run inside a D-Bus session of its own (dbus-run-session) on an X display: launches the
AT-SPI bus in that session, listens on it for the text changes of every program, then runs
PROGRAM with its arguments (its output passes through) and, once it has ended, prints one line
of name=value fields: the text-change events and their characters that the client heard.
Exits with the program's status; ends the program after 300 seconds.

Usage: at_client.py PROGRAM [ARG...]
"""

import os
import subprocess
import sys

import pyatspi
from gi.repository import GLib

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
LIMIT_SECONDS = 300


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"])
    heard = {"events": 0, "chars": 0}

    def on_text_changed(event):
        heard["events"] += 1
        if isinstance(event.any_data, str):
            heard["chars"] += len(event.any_data)

    pyatspi.Registry.registerEventListener(on_text_changed, "object:text-changed")
    program = subprocess.Popen(sys.argv[1:])
    status = {"code": 1}

    def on_ended(_pid, wait_status):
        status["code"] = os.waitstatus_to_exitcode(wait_status)
        pyatspi.Registry.stop()

    def on_limit():
        program.kill()
        return GLib.SOURCE_REMOVE

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, program.pid, on_ended)
    GLib.timeout_add_seconds(LIMIT_SECONDS, on_limit)
    pyatspi.Registry.start()
    print(f"at_client_events={heard['events']} at_client_chars={heard['chars']}", flush=True)
    launcher.terminate()
    launcher.wait(timeout=10)
    return status["code"]


if __name__ == "__main__":
    sys.exit(main())
