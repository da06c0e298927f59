#!/usr/bin/env bash
# Sends the Windows vorbelconv-cli, run under Wine, a real Ctrl-C in the
# middle of a big map: Wine hands a SIGINT of its process to the program
# as the console's Ctrl-C, as a terminal's Ctrl-C under Wine's console is.
# The map must be back as it was, standard error must say so, and the
# program must end with the console's status for Ctrl-C,
# STATUS_CONTROL_C_EXIT (0xC000013A), of which Linux sees the low byte, 58.
# Prints how long the stop took.
#
#   tools/windows-stop.sh LINUX_BIN_DIR WINDOWS_BIN_DIR WINE_PREFIX
set -euo pipefail
[ "$#" -eq 3 ] || { echo "usage: windows-stop.sh LINUX_BIN_DIR WINDOWS_BIN_DIR WINE_PREFIX" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
absolute() { (cd "$1" && pwd); }
genmap=$(absolute "$1")/genmap
windows_cli=$(absolute "$2")/vorbelconv-cli.exe
mkdir -p "$3"
prefix=$(absolute "$3")
for f in "$genmap" "$windows_cli"; do
  [ -x "$f" ] || { echo "windows-stop.sh: $f is missing" >&2; exit 2; }
done

work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
"$genmap" --props 7 map 2048 2048 "$work/original.vbl"
mkdir "$work/maps"

stopped=0
for attempt in 1 2 3; do
  rm -rf "$work/maps"/*
  cp "$work/original.vbl" "$work/maps/big.vbl"
  (cd "$work/maps" && exec "$here/wine-run.sh" "$prefix" "$windows_cli" big.vbl \
    >"$work/out" 2>"$work/err") &
  pid=$!
  # The conversion has begun once the map lies under its backup's name (the
  # new file is hidden until it is complete).
  for _ in $(seq 2000); do
    [ -e "$work/maps/big.bak" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  sent=$(date +%s%N)
  kill -INT "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  pid=
  took=$((($(date +%s%N) - sent) / 1000000))
  if [ "$status" = 0 ]; then
    echo "attempt $attempt: too late, the map was converted before the Ctrl-C"
    continue
  fi
  stopped=1
  bad=0
  [ "$status" = 58 ] || { echo "exit status $status, not 58 (0xC000013A)"; bad=1; }
  want="vorbelconv-cli: Stopped; big.vbl was put back as it was."
  [ "$(cat "$work/err")" = "$want" ] || { echo "standard error: $(cat "$work/err")"; bad=1; }
  [ "$(cat "$work/out")" = " Opening big.vbl" ] || { echo "standard output: $(cat "$work/out")"; bad=1; }
  [ "$(ls "$work/maps")" = "big.vbl" ] || { echo "the folder holds: $(ls "$work/maps" | tr '\n' ' ')"; bad=1; }
  cmp -s "$work/original.vbl" "$work/maps/big.vbl" || { echo "big.vbl is not the original"; bad=1; }
  [ "$bad" = 0 ] || exit 1
  echo "a Ctrl-C in the middle of a map of 2048 x 2048 cells: put back, the program ended $took ms after it"
  break
done
[ "$stopped" = 1 ] || { echo "no Ctrl-C came during a conversion"; exit 1; }
