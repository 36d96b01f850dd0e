#!/usr/bin/env bash
# Puts the throwaway keyring of tests/keyring-session.sh into the states a user's keyring can be
# in, for the suites that sign in and out against it:
#
#   tests/keyring-control.sh lock     locks the default collection, as a screen lock does
#   tests/keyring-control.sh unlock   unlocks it with the session's password, without a prompt
#   tests/keyring-control.sh stop     stops the keyring daemon: every call waits for the bus's
#                                     time-out until it resumes
#   tests/keyring-control.sh resume   lets it go on
#
# It refuses to run outside that session, so no user's own keyring is ever touched.
set -euo pipefail

if [[ "${KOVANTA_TEST_KEYRING:-}" != 1 || -z "${KOVANTA_TEST_KEYRING_PASSWORD:-}" ]]; then
  echo "$0: only inside tests/keyring-session.sh" >&2
  exit 2
fi
case "${1:-}" in
  lock | unlock | stop | resume) ;;
  *)
    echo "usage: $0 lock|unlock|stop|resume" >&2
    exit 2
    ;;
esac

# Gio's D-Bus client: the unlock needs a session and the call that uses it on one connection.
exec /usr/bin/python3 - "$1" <<'PYTHON'
import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SECRETS = "org.freedesktop.secrets"
PATH = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, interface, method, args, reply=None):
    result = bus.call_sync(name, path, interface, method, args,
                           GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, 10000, None)
    return result.unpack() if result is not None else None


def default_collection():
    return call(SECRETS, PATH, SERVICE, "ReadAlias", GLib.Variant("(s)", ("default",)), "(o)")[0]


def daemon_pid():
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", GLib.Variant("(s)", (SECRETS,)), "(u)")[0]


action = sys.argv[1]
if action == "lock":
    call(SECRETS, PATH, SERVICE, "Lock", GLib.Variant("(ao)", ([default_collection()],)), "(aoo)")
elif action == "unlock":
    # The keyring's own way to unlock with a known password, as its login module does.
    session = call(SECRETS, PATH, SERVICE, "OpenSession",
                   GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)")[1]
    password = os.environ["KOVANTA_TEST_KEYRING_PASSWORD"].encode()
    call(SECRETS, PATH, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
         "UnlockWithMasterPassword",
         GLib.Variant("(o(oayays))", (default_collection(), (session, b"", password, "text/plain"))))
elif action == "stop":
    os.kill(daemon_pid(), signal.SIGSTOP)
else:
    # Asked of the bus, which answers while the daemon is stopped.
    os.kill(daemon_pid(), signal.SIGCONT)
PYTHON
