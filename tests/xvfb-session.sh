#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a small window manager (openbox), as the
# end-to-end suites need: frameless windows, always-on-top state, minimising and moving.
#
#   tests/xvfb-session.sh COMMAND [ARGS...]
#
# DISPLAY is set for the command, and KOVANTA_TEST_DISPLAY to the same, which tells the suites
# that the display is a private one; the X server and the window manager end with it.
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (packages xvfb, openbox)" >&2; exit 127; }
done

fifo_dir=$(mktemp -d "${TMPDIR:-/tmp}/kovanta-x.XXXXXX")
mkfifo "$fifo_dir/display"
# No screen saver and no power saving: a long run has no input for minutes at a time.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -s 0 -dpms 3>"$fifo_dir/display" >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 number <"$fifo_dir/display" || { echo "$0: Xvfb did not start" >&2; kill "$xvfb" 2>/dev/null; exit 1; }
export DISPLAY=":$number" KOVANTA_TEST_DISPLAY=":$number"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
cleanup() {
  kill "$wm" "$xvfb" 2>/dev/null || true
  wait "$wm" "$xvfb" 2>/dev/null || true
  rm -rf "$fifo_dir"
}
trap cleanup EXIT
# The window manager is ready once it has claimed the screen.
for _ in $(seq 1 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

status=0
"$@" || status=$?
exit "$status"
