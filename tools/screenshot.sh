#!/usr/bin/env bash
# Makes the window's pictures in docs/ from the real program: starts it on
# a virtual X screen in a folder of sample maps, converts some of them and
# photographs the window with its log.
#
#   screenshot.png          three maps selected with the mouse and converted
#   screenshot-2x.png       the same at twice the scale (QT_SCALE_FACTOR=2)
#   screenshot-resized.png  the window made larger; every file selected and
#                           converted with the keyboard, the file list keeping
#                           the focus (and its frame)
#   screenshot-dark.png     the first picture in a dark style (Adwaita-Dark)
#
# Usage: tools/screenshot.sh [BUILD_DIR]      (default: build)
# Needs Xvfb, xdotool, ImageMagick's import and the dark style (adwaita-qt6);
# with openbox installed the window gets a title bar as on a desktop.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/bin/vorbelconv

[ -x "$program" ] || { echo "$program is not built" >&2; exit 1; }
"$root/tools/install-deps.sh" xvfb xdotool imagemagick openbox adwaita-qt6
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (see tools/install-deps.sh)" >&2; exit 1; }
done

# The sample folder, under a short path so that the directory list reads well.
demo=${TMPDIR:-/tmp}/vorbel-demo
maps=$demo/Maps
rm -rf "$demo"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$demo"
}
trap cleanup EXIT

# Starts the program at the given scale on a fresh virtual screen of the
# given size, converts maps (how: "three" with the mouse, or "all" with the
# keyboard in a window made larger) and writes the picture of the window to
# out. Further arguments go to the program (-style).
shoot() {
  local scale=$1 screen=$2 how=$3 out=$4 display
  shift 4
  "$root/tools/sample-maps.sh" "$maps"
  # A free display number.
  display=90
  while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  export DISPLAY=:$display
  Xvfb "$DISPLAY" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

  local wm=""
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
    pids+=("$wm")
    sleep 0.5
  fi

  (cd "$maps" && exec env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
    XDG_CONFIG_HOME="$demo/config" XDG_STATE_HOME="$demo/state" "$program" "$@") >/dev/null 2>&1 &
  local app=$!
  pids+=("$app")
  window=$(xdotool search --sync --onlyvisible --name '^Vorbel Converter v0\.1 - ' | head -n 1)
  sleep 1

  # Clicks at a point of the window's client area, in the window's own
  # units; extra arguments are the keys held down meanwhile.
  click() {
    local x=$(($1 * scale)) y=$(($2 * scale))
    shift 2
    for key in "$@"; do xdotool keydown "$key"; done
    xdotool mousemove --window "$window" "$x" "$y" click 1
    for key in "$@"; do xdotool keyup "$key"; done
    sleep 0.2
  }

  # The file list starts at (192, 8); its lines are 13 units high, below a
  # 2-unit frame. The list is sorted: castle, desert island, dungeon 1,
  # dungeon 2, harbour, notes, tundra.
  line_y() { echo $((8 + 2 + 13 * $1 + 6)); }
  if [ "$how" = three ]; then
    click 240 "$(line_y 0)"
    click 240 "$(line_y 2)" ctrl
    click 240 "$(line_y 6)" ctrl
    click 184 228  # the button
  else
    # Larger: the lists and the log take the room. Then Tab to the file
    # list, Ctrl+A and Enter, as a hand on the keyboard does.
    xdotool windowsize --sync "$window" $((560 * scale)) $((460 * scale))
    sleep 0.5
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    for key in Tab Tab Tab ctrl+a Return; do xdotool key --clearmodifiers "$key"; sleep 0.2; done
  fi
  sleep 1
  xdotool mousemove 0 0  # the pointer off the window, no hover light
  sleep 0.5

  mkdir -p "$(dirname "$out")"
  import -frame -window "$window" -strip "$out"
  echo "wrote $out"
  kill "$app" ${wm:+"$wm"} "$xvfb" 2>/dev/null || true
  wait "$app" ${wm:+"$wm"} "$xvfb" 2>/dev/null || true
}

shoot 1 640x560 three "$root/docs/screenshot.png"
shoot 2 1024x768 three "$root/docs/screenshot-2x.png"
shoot 1 800x600 all "$root/docs/screenshot-resized.png"
shoot 1 640x560 three "$root/docs/screenshot-dark.png" -style Adwaita-Dark
