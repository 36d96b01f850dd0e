#!/usr/bin/env bash
# Runs a command in a private D-Bus session whose keyring is started on demand by the bus, with
# no login keyring and no display for the prompt that would create one: the keyring refuses
# every write at once, in its own words.
#
#   tests/keyring-on-demand.sh COMMAND [ARGS...]
#
# Inside, KOVANTA_TEST_KEYRING=on-demand tells the keyring suites which keyring they have.
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

if [[ -z "${KOVANTA_ON_DEMAND_DIR:-}" ]]; then
  command -v dbus-run-session >/dev/null || { echo "$0: dbus-run-session is missing (package dbus)" >&2; exit 127; }
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kovanta-on-demand.XXXXXX")
  chmod 700 "$dir"
  mkdir -m 700 "$dir/home" "$dir/run"
  trap 'rm -rf "$dir"' EXIT
  export KOVANTA_ON_DEMAND_DIR="$dir" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
  unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME GNOME_KEYRING_CONTROL
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private bus. What the bus starts on demand (the keyring daemon) outlives the bus:
# the run ends it.
end_started() {
  local name pid
  for name in org.freedesktop.secrets org.gnome.keyring; do
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | awk '/uint32/ { print $2 }') || true
    if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
  done
}
trap end_started EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
export KOVANTA_TEST_KEYRING=on-demand
status=0
"$@" || status=$?
exit "$status"
