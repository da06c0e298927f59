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
# offers to install them would wait for a user. No menu entries of Wine's
# in the user's home either (winemenubuilder).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine reads the arguments and the file names of Linux in the locale's
# character set: UTF-8, as the program's names are, whatever the caller's
# locale (CI's is often plain C). Wine's own texts are then English.
export LC_ALL=C.UTF-8
# No window of Wine's own (the note that the prefix is being set up) may
# show, nor wait for a display that is not there. Only a program of the
# window's tests gets a screen: the one VORBEL_WINE_DISPLAY names (see
# tools/wine-window.sh).
unset DISPLAY WAYLAND_DISPLAY

# Several programs may start at once (CTest -j): one at a time makes the
# prefix or starts Wine's server, the others wait for it.
#
# Wine's server, and the services of Wine that start with it, outlive the
# program by a few seconds. Started by the program, they would hold its
# standard output and error open for that long, and whoever waits for the
# end of those (CTest, the build's discovery of tests) would wait for them.
# So they are started here, away from the program's streams and from the
# lock. A server that runs already for this prefix stays (wineserver -p
# then exits with 2).
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -e "$prefix/.made" ]; then
    # Only a prefix that this script began to make (and that was cut off)
    # is made again from nothing; any other path is left alone.
    if [ -e "$prefix" ] || [ -L "$prefix" ]; then
      if [ ! -d "$prefix" ] || [ -L "$prefix" ] || { [ ! -e "$prefix/.making" ] &&
          [ -n "$(ls -A "$prefix")" ]; }; then
        echo "wine-run.sh: $prefix is not a Wine prefix made by this script; it is left alone" >&2
        exit 2
      fi
      rm -rf "$prefix"
    fi
    mkdir "$prefix"
    touch "$prefix/.making"
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    "$wineserver" -w 9>&-
    [ -e "$prefix/system.reg" ] || { echo "wine-run.sh: cannot make $prefix" >&2; exit 2; }
    touch "$prefix/.made"
    rm -f "$prefix/.making"
  fi
  if "$wineserver" -p5 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"

if [ -n "${VORBEL_WINE_DISPLAY:-}" ]; then export DISPLAY=$VORBEL_WINE_DISPLAY; fi
exec "$wine" "$@"
