#!/usr/bin/env bash
# Makes docs/screenshot-windows.png and docs/screenshot-windows-2x.png from
# the real Windows program under Wine: starts it on a virtual X screen with
# a window manager in a folder of sample maps, selects three of them with
# the mouse, converts them and photographs the window with its log; once at
# 96 pixels per inch, once at 192 (Windows' density setting, which the
# window follows).
#
# Usage: tools/windows-screenshot.sh [WINDOWS_BUILD_DIR]   (default: build-windows)
# Needs the build's Wine prefix for the window (made by `make test-windows`),
# Xvfb, openbox, xdotool and ImageMagick's import.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-windows}" && pwd)
program=$build/bin/vorbelconv.exe
prefix=$build/wine-window

[ -x "$program" ] || { echo "$program is not built" >&2; exit 1; }
"$root/tools/install-deps.sh" xvfb xdotool imagemagick openbox
for tool in Xvfb xdotool import openbox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (see tools/install-deps.sh)" >&2; exit 1; }
done

# The sample folder, under a short path so that the directory list reads well.
demo=${TMPDIR:-/tmp}/vorbel-demo
rm -rf "$demo"
mkdir -p "$demo"
maps=$demo/Maps
screen=$demo/screen
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  "$root/tools/wine-window.sh" stop "$screen" || true
  "$root/tools/wine-window.sh" dpi "$prefix" 96 || true
  rm -rf "$demo"
}
trap cleanup EXIT
"$root/tools/wine-window.sh" start "$screen" >/dev/null
export DISPLAY=$(cat "$screen/display")

# Starts the program at dpi in the sample folder, converts three maps with
# the mouse and writes the picture of the window to out.
shoot() {
  local dpi=$1 out=$2 window
  "$root/tools/sample-maps.sh" "$maps"
  "$root/tools/wine-window.sh" dpi "$prefix" "$dpi"
  "$root/tools/wine-window.sh" forget "$prefix"  # at the form's size
  (cd "$maps" && exec "$root/tools/wine-window.sh" run "$screen" "$prefix" "$program") \
    >/dev/null 2>&1 &
  app=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vorbel Converter v0\.1 - ' |
    head -n 1)
  sleep 1

  # Clicks at a point of the window's client area, in the units of the
  # design (96 pixels per inch); extra arguments are the keys held down
  # meanwhile.
  click() {
    local x=$(($1 * dpi / 96)) y=$(($2 * dpi / 96))
    shift 2
    for key in "$@"; do xdotool keydown "$key"; done
    xdotool mousemove --window "$window" "$x" "$y" click 1
    for key in "$@"; do xdotool keyup "$key"; done
    sleep 0.3
  }

  # The file list starts at (192, 8); its lines are 13 units high, below a
  # 2-unit frame. The list is sorted: castle, desert island, dungeon 1,
  # dungeon 2, harbour, notes, tundra.
  line_y() { echo $((8 + 2 + 13 * $1 + 6)); }
  click 240 "$(line_y 0)"
  click 240 "$(line_y 2)" ctrl
  click 240 "$(line_y 6)" ctrl
  click 184 228  # the button
  sleep 1.5
  xdotool mousemove 0 0  # the pointer off the window, no hover light
  sleep 0.5

  mkdir -p "$(dirname "$out")"
  import -frame -window "$window" -strip "$out"
  echo "wrote $out"
  # Alt+F4: the window manager asks the window to close.
  xdotool windowactivate --sync "$window" key alt+F4 2>/dev/null || kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
}

shoot 96 "$root/docs/screenshot-windows.png"
shoot 192 "$root/docs/screenshot-windows-2x.png"
