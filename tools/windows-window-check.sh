#!/usr/bin/env bash
# Uses the Windows window (vorbelconv.exe) under Wine as a person would, on
# the window tests' virtual screen with its window manager, through real
# clicks and keys (xdotool): it starts in the folder it is started in, at
# the designed size; three maps selected with the mouse (Ctrl for more)
# convert with the button, the others stay as they were; a map deleted
# after the list was read ends the batch with the message box, which Enter
# closes, and the window goes on; Alt+F4 closes it. Then at 192 pixels per
# inch it opens at twice the size. Prints what it checked.
#
#   tools/windows-window-check.sh WINDOWS_BIN_DIR SCREEN_STATE_DIR WINE_PREFIX
set -euo pipefail
[ "$#" -eq 3 ] || { echo "usage: windows-window-check.sh WINDOWS_BIN_DIR SCREEN_STATE_DIR WINE_PREFIX" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
program=$(cd "$1" && pwd)/vorbelconv.exe
screen=$2
prefix=$3
[ -x "$program" ] || { echo "windows-window-check.sh: $program is missing" >&2; exit 2; }
DISPLAY=$(cat "$screen/display" 2>/dev/null) ||
  { echo "windows-window-check.sh: no screen in $screen (tools/wine-window.sh start)" >&2; exit 2; }
export DISPLAY

work=$(mktemp -d)
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  "$here/wine-window.sh" dpi "$prefix" 96 || true
  rm -rf "$work"
}
trap cleanup EXIT
maps=$work/Maps
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Starts the window in the sample folder at dpi; sets window to its X window.
start() {
  local dpi=$1
  "$here/wine-window.sh" dpi "$prefix" "$dpi"
  "$here/wine-window.sh" forget "$prefix"  # it opens at the form's size
  (cd "$maps" && exec "$here/wine-window.sh" run "$screen" "$prefix" "$program") \
    >"$work/out" 2>&1 &
  app=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vorbel Converter v0\.1 - ' |
    head -n 1) || true
  [ -n "$window" ] || { fail "the window did not show at $dpi dpi"; cat "$work/out"; exit 1; }
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  sleep 0.5
  scale=$dpi
}

# Clicks at a point of the client area, in the design's units (96 pixels
# per inch); extra arguments are the keys held down meanwhile.
click() {
  local x=$(($1 * scale / 96)) y=$(($2 * scale / 96))
  shift 2
  for key in "$@"; do xdotool keydown "$key"; done
  xdotool mousemove --window "$window" "$x" "$y" click 1
  for key in "$@"; do xdotool keyup "$key"; done
  sleep 0.3
}
# The middle of a line of the file list, which starts at (192, 8) with
# lines 13 units high below its 2-unit frame.
line_y() { echo $((8 + 2 + 13 * $1 + 6)); }

# Waits up to 20 s for a file to exist.
wait_for() {
  for _ in $(seq 200); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}

# Closes the window with Alt+F4, as the window manager asks a window to
# close, and checks that the program ends by itself.
close_window() {
  xdotool windowactivate --sync "$window" key alt+F4 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app" 2>/dev/null; then
    fail "Alt+F4 did not end the program"
    kill "$app"
  fi
  wait "$app" 2>/dev/null || true
  app=""
}

"$here/sample-maps.sh" "$maps"
cp "$maps/desert island.vbl" "$work/desert island.vbl"

start 96
size=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
[ "$size" = 368x338 ] || fail "at 96 dpi the client area is $size, not 368x338"
echo "96 dpi: the client area is $size"

# castle, dungeon 1 and tundra (lines 0, 2 and 6 of the sorted list).
click 240 "$(line_y 0)"
click 240 "$(line_y 2)" ctrl
click 240 "$(line_y 6)" ctrl
click 184 228  # the button
for name in castle "dungeon 1" tundra; do
  if wait_for "$maps/$name.bak" && [ "$(head -c 4 "$maps/$name.vbl")" = KVX1 ]; then
    echo "$name.vbl converted, its backup beside it"
  else
    fail "$name.vbl was not converted"
  fi
done
for name in "desert island" "dungeon 2"; do
  [ ! -e "$maps/$name.bak" ] && [ "$(head -c 4 "$maps/$name.vbl")" = KVX0 ] ||
    fail "$name.vbl, not selected, was changed"
done

# A map that goes after the list was read: the batch ends with the message
# box, titled as the program, and the window goes on.
click 240 "$(line_y 1)"
rm "$maps/desert island.vbl"
click 184 228
box=$(timeout 20 xdotool search --sync --onlyvisible --name '^Vorbel Converter$' | head -n 1) ||
  true
if [ -n "$box" ]; then
  echo "the message box shows"
  xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
  for _ in $(seq 50); do xdotool search --onlyvisible --name '^Vorbel Converter$' >/dev/null ||
    break; sleep 0.1; done
  if xdotool search --onlyvisible --name '^Vorbel Converter$' >/dev/null; then
    fail "Enter did not close the message box"
  fi
else
  fail "no message box after a map was deleted"
fi
kill -0 "$app" 2>/dev/null || fail "the program ended after the message box"
close_window

# At twice the density the window is twice as large.
start 192
size=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
[ "$size" = 736x676 ] || fail "at 192 dpi the client area is $size, not 736x676"
echo "192 dpi: the client area is $size"
close_window

[ "$failures" = 0 ] || exit 1
echo "the window works under Wine"
