#!/usr/bin/env bash
# Makes the sample folder of the window's pictures (tools/screenshot.sh,
# tools/windows-screenshot.sh): five old maps, one converted before, a text
# file that is no map, and two folders, one with one more map.
#
#   tools/sample-maps.sh FOLDER       (made anew; FOLDER is removed first)
set -euo pipefail
[ "$#" -eq 1 ] || { echo "usage: sample-maps.sh FOLDER" >&2; exit 2; }
maps=$1

# Little-endian numbers and zero runs, for the map files.
u16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
u32() { u16 $(($1 & 65535)); u16 $((($1 >> 16) & 65535)); }
zeros() { head -c "$1" /dev/zero; }

# An object of the old layout: type, id, size, then the body from a file.
object() {
  u16 "$1"; u16 "$2"; u32 "$(wc -c <"$3")"; cat "$3"
}

# Writes an old map of width x height cells with the tile set name.
old_map() {
  local file=$1 width=$2 height=$3 tileset=$4 body props
  body=$(mktemp) props=$(mktemp)
  {
    zeros 30; u16 "$width"; u16 "$height"
    printf "\\x$(printf %02x ${#tileset})%s" "$tileset"; zeros $((127 - ${#tileset}))
    for ((i = 0; i < width * height; i++)); do u16 $((i % 7)); zeros 14; done
    zeros 16
  } >"$body"
  { zeros 2; u16 0; } >"$props"
  { printf 'KVX0'; object 8 1 "$body"; object 9 1 "$props"; } >"$file"
  rm -f "$body" "$props"
}

rm -rf "$maps"
mkdir -p "$maps/Campaign" "$maps/Old maps"
old_map "$maps/castle.vbl" 8 6 "stone"
old_map "$maps/desert island.vbl" 12 12 "sand"
old_map "$maps/dungeon 1.vbl" 10 8 "cave"
old_map "$maps/dungeon 2.vbl" 10 8 "cave"
old_map "$maps/tundra.vbl" 6 6 "ice"
printf 'KVX1' >"$maps/harbour.vbl"  # converted before
printf 'notes on the maps\n' >"$maps/notes.vbl"
old_map "$maps/Campaign/level 1.vbl" 4 4 "grass"
