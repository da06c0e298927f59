#!/usr/bin/env bash
# A screen for the Windows window's tests: a virtual X screen (Xvfb) with a
# window manager (openbox), on which Wine shows the window as on a desktop.
# CTest starts it once before the window's tests and stops it after them;
# each test runs its program on it through `run`.
#
#   tools/wine-window.sh start STATE_DIR       start the screen, note it in STATE_DIR
#   tools/wine-window.sh stop STATE_DIR        stop it again
#   tools/wine-window.sh run STATE_DIR PREFIX PROGRAM.exe [ARG...]
#                                              run a program under Wine (tools/wine-run.sh)
#                                              on the screen, or without one when none runs
#                                              (as the build's listing of the tests does)
#   tools/wine-window.sh dpi PREFIX DPI        set the density that Wine's programs of PREFIX
#                                              see, in pixels per inch
#   tools/wine-window.sh forget PREFIX         forget what the window keeps in PREFIX (the
#                                              folder shown last, its size and place)
#
# The screen is 1280 x 1024 at 96 pixels per inch.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: wine-window.sh start|stop STATE_DIR | run STATE_DIR PREFIX PROGRAM [ARG...]" \
       "| dpi PREFIX DPI | forget PREFIX" >&2
  exit 2
}
[ "$#" -ge 2 ] || usage
command=$1
shift

# Prints the display of the screen noted in STATE_DIR when it still runs.
running_display() {
  local state=$1
  [ -s "$state/display" ] && [ -s "$state/xvfb.pid" ] || return 1
  still_ours "$(cat "$state/xvfb.pid")" Xvfb || return 1
  cat "$state/display"
}

# A process noted in STATE_DIR is stopped only while it is still the
# program that was started (a number left from a run that was cut off may
# belong to another program by now).
still_ours() {
  local pid=$1 program=$2
  [ -r "/proc/$pid/cmdline" ] && tr '\0' '\n' <"/proc/$pid/cmdline" | head -n 1 |
    grep -q "$program\$"
}

stop_screen() {
  local state=$1 pids=() pid
  [ -s "$state/wm.pid" ] && still_ours "$(cat "$state/wm.pid")" openbox &&
    pids+=("$(cat "$state/wm.pid")")
  [ -s "$state/xvfb.pid" ] && still_ours "$(cat "$state/xvfb.pid")" Xvfb &&
    pids+=("$(cat "$state/xvfb.pid")")
  [ "${#pids[@]}" -gt 0 ] && kill "${pids[@]}" 2>/dev/null || true
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  rm -f "$state/wm.pid" "$state/xvfb.pid" "$state/display"
}

case "$command" in
  start)
    state=$1
    mkdir -p "$state"
    stop_screen "$state"  # one left over from a run that was cut off
    for tool in Xvfb openbox xdotool; do
      command -v "$tool" >/dev/null ||
        { echo "wine-window.sh: $tool is missing (see tools/install-deps.sh)" >&2; exit 2; }
    done
    number=90
    while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do
      number=$((number + 1))
    done
    display=:$number
    # Away from CTest's output: the screen outlives this script.
    setsid Xvfb "$display" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp \
      </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do
      DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 && break
      sleep 0.1
    done
    DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 ||
      { echo "wine-window.sh: Xvfb did not start on $display" >&2; cat "$state/xvfb.log" >&2; exit 1; }
    DISPLAY=$display setsid openbox --sm-disable </dev/null >"$state/wm.log" 2>&1 &
    echo $! >"$state/wm.pid"
    echo "$display" >"$state/display"
    echo "screen $display"
    ;;
  stop)
    stop_screen "$1"
    ;;
  run)
    [ "$#" -ge 3 ] || usage
    state=$1
    shift
    if display=$(running_display "$state"); then
      export VORBEL_WINE_DISPLAY=$display
    fi
    exec "$here/wine-run.sh" "$@"
    ;;
  dpi)
    [ "$#" -eq 2 ] || usage
    "$here/wine-run.sh" "$1" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
      /d "$2" /f >/dev/null
    ;;
  forget)
    [ "$#" -eq 1 ] || usage
    "$here/wine-run.sh" "$1" reg delete 'HKCU\Software\vorbelconv\vorbelconv' /f \
      >/dev/null 2>&1 || true
    ;;
  *)
    usage
    ;;
esac
