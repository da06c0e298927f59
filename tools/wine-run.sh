#!/usr/bin/env bash
# Runs a Windows program under Wine, with the Wine prefix (Wine's C: drive
# and registry) PREFIX, which is made on first use; quietly, without a
# display, and also as root on a fresh machine. Used by CTest for the
# Windows build (cmake/mingw-w64-x86_64.cmake).
#
#   tools/wine-run.sh PREFIX PROGRAM.exe [ARG...]
#
# The exit status is the program's.
set -euo pipefail
[ "$#" -ge 2 ] || { echo "usage: wine-run.sh PREFIX PROGRAM.exe [ARG...]" >&2; exit 2; }
prefix=$1
shift

pick() {
  for p in "$@"; do
    if [ -x "$p" ]; then echo "$p"; return; fi
    if command -v "$p" >/dev/null 2>&1; then command -v "$p"; return; fi
  done
  echo "wine-run.sh: Wine is missing (Debian: apt-get install wine64)" >&2
  exit 2
}
wine=$(pick /usr/lib/wine/wine64 wine64 wine)
wineserver=$(pick /usr/lib/wine/wineserver64 wineserver)

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono and no Gecko: the programs are plain console programs, and the
# offers to install them would wait for a user.
export WINEDLLOVERRIDES="mscoree,mshtml="
# No window of Wine's own (the note that the prefix is being set up) may
# show, nor wait for a display that is not there.
unset DISPLAY WAYLAND_DISPLAY

# Several programs may start at once (CTest -j): one makes the prefix, the
# others wait for it.
if [ ! -e "$prefix/.made" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/.made" ]; then
      rm -rf "$prefix"
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$wineserver" -w
      [ -e "$prefix/system.reg" ] || { echo "wine-run.sh: cannot make $prefix" >&2; exit 2; }
      touch "$prefix/.made"
    fi
  ) 9>"$prefix.lock"
fi

exec "$wine" "$@"
