#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh, unlocked gnome-keyring, so tests
# of the session token store never touch the user's own keyring.
#
#   tests/keyring-session.sh COMMAND [ARGS...]
#
# Inside, KOVANTA_TEST_KEYRING=1 tells the keyring suites that the Secret Service on the bus is
# a throwaway one, and KOVANTA_TEST_KEYRING_PASSWORD is its password (tests/keyring-control.sh
# unlocks with it). The command's exit status is the script's. Run inside such a session
# already (a suite that ctest starts through it, within scripts/test's run), it runs the command
# in that one.
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
if [[ "${KOVANTA_TEST_KEYRING:-}" == 1 && -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  exec "$@"
fi

if [[ -z "${KOVANTA_KEYRING_DIR:-}" ]]; then
  for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
    if ! command -v "$tool" >/dev/null; then
      echo "$0: $tool is missing (packages dbus, gnome-keyring)" >&2
      exit 127
    fi
  done
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kovanta-keyring.XXXXXX")
  chmod 700 "$dir"
  mkdir -m 700 "$dir/home" "$dir/run"
  trap 'rm -rf "$dir"' EXIT
  # The bus starts activated services with this environment too. It has no display: with one,
  # the keyring asks for a password in a dialog and blocks (at its start, and whenever a
  # locked collection is read), waiting for an answer no test gives. The command gets the
  # display back inside.
  export KOVANTA_KEYRING_DIR="$dir" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME GNOME_KEYRING_CONTROL
  if [[ -n "${DISPLAY+set}" ]]; then export KOVANTA_KEYRING_DISPLAY="$DISPLAY"; fi
  unset DISPLAY
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private bus, still without a display.
export KOVANTA_TEST_KEYRING_PASSWORD=pass
eval "$(printf '%s' "$KOVANTA_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
if [[ -n "${KOVANTA_KEYRING_DISPLAY+set}" ]]; then export DISPLAY="$KOVANTA_KEYRING_DISPLAY"; fi
unset KOVANTA_KEYRING_DISPLAY

owned=false
for _ in $(seq 1 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'; then
    owned=true
    break
  fi
  sleep 0.1
done
if [[ "$owned" != true ]]; then
  echo "$0: the keyring did not appear on the private bus" >&2
  exit 1
fi

export KOVANTA_TEST_KEYRING=1
status=0
"$@" || status=$?
# The daemon would outlive the bus by a moment and keep files open in the folder.
if [[ -n "${GNOME_KEYRING_PID:-}" ]]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
exit "$status"
