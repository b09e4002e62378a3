#!/usr/bin/env bash
# Starts Xvfb on a free display for the GUI tests, when it is installed and
# the display recorded by an earlier run no longer answers, and records the
# display (":N") in the file the tests read:
#   ${ORVO_XVFB_STATE:-/tmp/orvo-xvfb}/display
# Best effort: without Xvfb the GUI tests skip and say why.
# Prints the display on standard output.
state=${ORVO_XVFB_STATE:-/tmp/orvo-xvfb}
record=$state/display
mkdir -p "$state"

answers() {
  if command -v xdpyinfo >/dev/null 2>&1; then
    xdpyinfo -display "$1" >/dev/null 2>&1
  else
    [ -S "/tmp/.X11-unix/X${1#:}" ]
  fi
}

if [ -s "$record" ] && answers "$(cat "$record")"; then
  cat "$record"
  exit 0
fi
rm -f "$record"
command -v Xvfb >/dev/null 2>&1 || { echo "start-xvfb: Xvfb is not installed; the GUI tests will skip" >&2; exit 0; }

for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] && continue
  [ -e "/tmp/.X11-unix/X$n" ] && continue
  # GLX comes from Mesa's software renderer; 24-bit colour as on a desktop.
  # Room for the editor at 200 %.
  setsid Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp +extension GLX -noreset \
    >"$state/xvfb-$n.log" 2>&1 < /dev/null &
  for _ in $(seq 1 50); do
    if answers ":$n"; then
      echo ":$n" > "$record"
      echo ":$n"
      exit 0
    fi
    kill -0 $! 2>/dev/null || break
    sleep 0.1
  done
  kill $! 2>/dev/null
done
echo "start-xvfb: Xvfb did not start; the GUI tests will skip" >&2
exit 0
